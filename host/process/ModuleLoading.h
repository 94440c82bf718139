#pragma once
// Parts of an application that bring libraries of their own can live in modules that it loads
// only when they are used, so that the rest of it starts without those libraries. A module lives
// at a path relative to the folder of the running executable, the same in a build folder as
// installed, found by the executable's absolute path (/proc/self/exe) and never from the current
// folder; it calls the executable's own functions, which the executable offers it.
//
//   constexpr ModuleDefinition smtp = {"mailer", "../lib/mailer/mailer-smtp.so", "mailerSend"};
//   std::string problem;
//   auto send = loadModuleEntry<int(const char* address)>(smtp, problem);
//   if (!send) ...;   // problem: "the path of the running mailer is unknown: /proc/self/exe: ..."

#include <string>
#include <string_view>

namespace tarn {

struct ModuleDefinition {
  std::string_view program;  // how a problem names the running executable
  const char* path;          // relative to the executable's folder
  const char* entry;         // the function it offers, by its name of C linkage
};

// The address of the module's entry, the module staying loaded for the rest of the process;
// nothing, with `problem` saying why, when it cannot load or has no such entry.
void* loadModuleSymbol(const ModuleDefinition& module, std::string& problem);

// The entry as the function it is.
template <typename Function>
Function* loadModuleEntry(const ModuleDefinition& module, std::string& problem) {
  return reinterpret_cast<Function*>(loadModuleSymbol(module, problem));
}

}  // namespace tarn
