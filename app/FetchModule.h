#pragma once
// The fetch command lives in a module of its own (tarn-fetch.so) with curl, OpenSSL and ICU's
// regular expressions, so that make and read never load them. The module is loaded when the
// first fetch command is made, and stays loaded: its commands' code is in it.
//
//   registerFetchModule(CommandRegistry::shared());
//   registry.makeCommand("fetchJSONFromURL");   // loads the module; nothing when it cannot load

#include "host/scripting/CommandRegistry.h"

namespace tarn {

// The name of the module's entry: `ScriptCommand* tarnMakeFetchJSONFromURL()`, a new command
// that the caller owns.
inline constexpr const char* fetchModuleEntry = "tarnMakeFetchJSONFromURL";

void registerFetchModule(CommandRegistry& registry);

}  // namespace tarn
