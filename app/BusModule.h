#pragma once
// The bus service lives in a module of its own (tarn-bus.so) with libsystemd, so that the other
// commands never load it; `tarn bus` loads it and runs the service (app/BusNames.h).
//
//   return runBusModule(settings);   // the service's exit status

#include "host/bus/BusService.h"

namespace tarn {

// The name of the module's entry: `int tarnRunBusService(const BusServiceSettings*)`.
inline constexpr const char* busModuleEntry = "tarnRunBusService";

// Loads the module and serves until the service leaves; exitUnavailable, with a line on
// standard error, when the module cannot load.
int runBusModule(const BusServiceSettings& settings);

}  // namespace tarn
