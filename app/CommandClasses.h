#pragma once
// Tarn's command classes, registered under the class names that the scripting definition binds
// the commands to, before the host runs. make and read are linked into tarn; fetch lives in the
// fetch module (tarn-fetch.so, with curl, OpenSSL and ICU's regular expressions), which tarn
// loads when the first fetch command is made, and whose entry registers it as make and read are.
//
//   registerCommandClasses(CommandRegistry::shared());
//   registry.makeCommand(className::fetchJSONFromURL);   // loads the module; a stand-in that
//                                                        // says why when it cannot load
//
// A program that links the fetch command in (tests, benchmarks) registers it by the module's
// entry itself, after the others (app/fetchJSONFromURL.h):
//
//   registerCommandClasses(registry);
//   tarnRegisterFetchCommand(registry);   // no module loaded

#include "host/scripting/CommandRegistry.h"

namespace tarn {

void registerCommandClasses(CommandRegistry& registry);

}  // namespace tarn
