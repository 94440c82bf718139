#pragma once
// The application's command classes, registered under the class names that the scripting
// definition binds the commands to, before the host runs.
//
//   registerCommandClasses(CommandRegistry::shared());
//   return applicationMain(argc, argv);

#include "host/scripting/CommandRegistry.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry);

}  // namespace tarn
