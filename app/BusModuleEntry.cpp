// The bus module's one entry (see app/BusModule.h).
#include <iostream>

#include "app/BusModule.h"
#include "app/BusNames.h"

extern "C" [[gnu::visibility("default")]] int tarnRunBusService(
    const tarn::BusServiceSettings* settings) {
  return tarn::runBusService(tarn::busDefinition(), tarn::CommandRegistry::shared(), *settings,
                             "tarn", std::cerr);
}
