#pragma once
// The application's command classes, registered under the class names that the scripting
// definition binds the commands to, before the host runs.
//
//   registerDocumentCommandClasses(CommandRegistry::shared());   // make and read
//   registerFetchModule(CommandRegistry::shared());              // fetch, loaded on first use
//   return applicationMain(argc, argv);
//
// Tests and benchmarks link all three into one program instead (LinkedCommandClasses.h).

#include "host/scripting/CommandRegistry.h"

namespace tarn {

// makeJSONFromRecord and readJSONToRecord.
void registerDocumentCommandClasses(CommandRegistry& registry);

}  // namespace tarn
