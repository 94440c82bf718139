#pragma once
// All three command classes linked into one program, for tests and benchmarks; tarn itself
// registers the document commands and loads fetch's module on first use (CommandClasses.h).
//
//   CommandRegistry registry;
//   registerCommandClasses(registry);
//   registry.makeCommand(className::fetchJSONFromURL);   // linked in, no module loaded

#include "host/scripting/CommandRegistry.h"

namespace tarn {

// The document commands and fetchJSONFromURL.
void registerCommandClasses(CommandRegistry& registry);

}  // namespace tarn
