/*
 * Looks up the module's entry by name at run time and calls it; the signature given here must
 * match the module's, since no compiler checks it.
 */
#include "app/BusModule.h"

#include <iostream>
#include <string>

#include "host/process/ModuleLoading.h"

namespace tarn {

int runBusModule(const BusServiceSettings& settings) {
  constexpr ModuleDefinition busModule = {"tarn", TARN_BUS_MODULE, busModuleEntry};
  std::string problem;
  auto entry = loadModuleEntry<int(const BusServiceSettings*)>(busModule, problem);
  if (!entry) {
    std::cerr << "tarn: cannot load the bus module: " << problem << '\n';
    return exitUnavailable;
  }
  return entry(&settings);
}

}  // namespace tarn
