#include "app/CommandClasses.h"
#include "app/fetchJSONFromURL.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry) {
  registry.registerClass<fetchJSONFromURL>("fetchJSONFromURL");
  registerDocumentCommandClasses(registry);
}

}  // namespace tarn
