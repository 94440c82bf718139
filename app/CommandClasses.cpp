#include "app/CommandClasses.h"

#include "app/makeJSONFromRecord.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry) {
  registry.registerClass<makeJSONFromRecord>("makeJSONFromRecord");
}

}  // namespace tarn
