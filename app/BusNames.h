#pragma once
// Tarn on the session bus: the name org.tarn.Tarn1, the object /org/tarn/Tarn1 and the
// interface org.tarn.Tarn1, whose three methods perform the three commands of the scripting
// definition (values travel as host/bus/BusValues.h's table gives):
//
//   MakeJSONFromRecord(v value, a{sv} options) -> (s json)
//   ReadJSONToRecord(s json, a{sv} options) -> (v value)
//   FetchJSONFromURL(s url, a{sv} options) -> (v value)
//
// the options being each command's named arguments under their keys. The service runs in the
// bus module (tarn-bus.so, with libsystemd), which `tarn bus` loads for its one entry:
//
//   auto serve = loadModuleEntry<BusModuleEntry>({"tarn", TARN_BUS_MODULE, busModuleEntry}, problem);
//   return serve(&settings);   // runBusService(busDefinition(), ...) until the service leaves

#include "host/bus/BusDefinition.h"
#include "host/bus/BusService.h"

namespace tarn {

const BusDefinition& busDefinition();

// The bus module's entry, by the name tarn loads it by: serves the commands of
// CommandRegistry::shared() with busDefinition() and gives the exit status.
using BusModuleEntry = int(const BusServiceSettings* settings);
inline constexpr const char* busModuleEntry = "tarnRunBusService";
extern "C" [[gnu::visibility("default")]] BusModuleEntry tarnRunBusService;

}  // namespace tarn
