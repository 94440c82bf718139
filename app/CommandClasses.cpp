#include "app/CommandClasses.h"

#include "app/fetchJSONFromURL.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry) {
  registry.registerClass<fetchJSONFromURL>("fetchJSONFromURL");
  registry.registerClass<makeJSONFromRecord>("makeJSONFromRecord");
  registry.registerClass<readJSONToRecord>("readJSONToRecord");
}

}  // namespace tarn
