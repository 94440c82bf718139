#include "app/CommandClasses.h"

#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"

namespace tarn {

void registerDocumentCommandClasses(CommandRegistry& registry) {
  registry.registerClass<makeJSONFromRecord>("makeJSONFromRecord");
  registry.registerClass<readJSONToRecord>("readJSONToRecord");
}

}  // namespace tarn
