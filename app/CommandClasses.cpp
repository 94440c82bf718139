/*
 * Registers two command classes under the className constants that the bus methods and the
 * command-line table also use.
 */
#include "app/CommandClasses.h"

#include "app/ScriptingDefinition.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"

namespace tarn {

void registerDocumentCommandClasses(CommandRegistry& registry) {
  registry.registerClass<makeJSONFromRecord>(className::makeJSONFromRecord);
  registry.registerClass<readJSONToRecord>(className::readJSONToRecord);
}

}  // namespace tarn
