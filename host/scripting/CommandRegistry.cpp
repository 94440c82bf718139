#include "host/scripting/CommandRegistry.h"

#include <mutex>

namespace tarn {

namespace {

// What a module gave: the classes that its entry registered into a registry of their own, or why
// it could not load. Read only once it is made.
struct LoadedModule {
  CommandRegistry classes;
  std::string problem;
};

// A module is loaded once in the process, whichever registry makes its classes, its definition
// (of static storage, as an application's are) standing for it; a make that comes while another
// loads it waits for it.
const LoadedModule& loadedModule(const CommandModule& module) {
  static std::mutex guard;
  static std::map<const CommandModule*, LoadedModule> modules;
  std::lock_guard lock(guard);
  auto [place, first] = modules.try_emplace(&module);
  LoadedModule& loaded = place->second;
  if (first)
    if (auto entry = loadModuleEntry<CommandModuleEntry>(module.definition, loaded.problem))
      entry(loaded.classes);
  return loaded;
}

std::unique_ptr<ScriptCommand> makeModuleCommand(const CommandModule& module,
                                                 std::string_view className) {
  const LoadedModule& loaded = loadedModule(module);
  if (std::unique_ptr<ScriptCommand> command = loaded.classes.makeCommand(className))
    return command;
  return module.standIn(loaded.problem.empty() ? "it registers no class " + std::string(className)
                                               : loaded.problem);
}

}  // namespace

CommandRegistry& CommandRegistry::shared() {
  // Built on the first call, so even static initialisers may register classes.
  static CommandRegistry registry;
  return registry;
}

void CommandRegistry::registerClass(std::string_view className, Factory factory) {
  factories_.insert_or_assign(std::string(className), std::move(factory));
}

void CommandRegistry::registerModuleClasses(const CommandModule& module) {
  for (const std::string_view& className : module.classNames)
    registerClass(className,
                  [&module, &className] { return makeModuleCommand(module, className); });
}

std::unique_ptr<ScriptCommand> CommandRegistry::makeCommand(std::string_view className) const {
  auto found = factories_.find(className);
  if (found == factories_.end()) return nullptr;
  return found->second();
}

bool CommandRegistry::hasClass(std::string_view className) const {
  return factories_.find(className) != factories_.end();
}

}  // namespace tarn
