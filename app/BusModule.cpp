/*
 * Looks up the bus service's entry in a module loaded at run time and passes it the settings, or
 * reports why it could not.
 */
#include "app/BusModule.h"

#include <iostream>
#include <string>

#include "app/ModuleLoading.h"

namespace tarn {

int runBusModule(const BusServiceSettings& settings) {
  using BusEntry = int (*)(const BusServiceSettings*);
  std::string problem;
  // The cast checks nothing, so BusEntry must match the entry's real signature.
  auto entry =
      reinterpret_cast<BusEntry>(loadModuleEntry(TARN_BUS_MODULE, busModuleEntry, problem));
  if (!entry) {
    std::cerr << "tarn: cannot load the bus module: " << problem << '\n';
    return exitUnavailable;
  }
  return entry(&settings);
}

}  // namespace tarn
