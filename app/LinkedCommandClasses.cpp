/*
 * Registers the fetch command's class directly, then has the document command classes added to the
 * same registry.
 */
#include "app/LinkedCommandClasses.h"

#include "app/CommandClasses.h"
#include "app/ScriptingDefinition.h"
#include "app/fetchJSONFromURL.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry) {
  registry.registerClass<fetchJSONFromURL>(className::fetchJSONFromURL);
  registerDocumentCommandClasses(registry);
}

}  // namespace tarn
