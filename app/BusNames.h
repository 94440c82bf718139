#pragma once
// Tarn on the session bus: the name org.tarn.Tarn1, the object /org/tarn/Tarn1 and the
// interface org.tarn.Tarn1, whose three methods perform the three commands of the scripting
// definition (values travel as host/bus/BusValues.h's table gives):
//
//   MakeJSONFromRecord(v value, a{sv} options) -> (s json)
//   ReadJSONToRecord(s json) -> (v value)
//   FetchJSONFromURL(s url, a{sv} options) -> (v value)
//
// the options being each command's named arguments under their keys.
//
//   runBusService(busDefinition(), CommandRegistry::shared(), settings, "tarn", std::cerr);

#include "host/bus/BusDefinition.h"

namespace tarn {

const BusDefinition& busDefinition();

}  // namespace tarn
