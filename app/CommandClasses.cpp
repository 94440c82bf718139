#include "app/CommandClasses.h"

#include "app/fetchJSONFromURL.h"
#include "app/makeJSONFromRecord.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry) {
  registry.registerClass<fetchJSONFromURL>("fetchJSONFromURL");
  registry.registerClass<makeJSONFromRecord>("makeJSONFromRecord");
}

}  // namespace tarn
