#include "host/scripting/CommandRegistry.h"

#include <mutex>

namespace tarn {

namespace {

// The classes of a module, registered by its entry into a registry of their own when the first of
// them is made; read only after that, by any thread.
class ModuleClasses {
 public:
  explicit ModuleClasses(const CommandModule& module) : module_(module) {}

  std::unique_ptr<ScriptCommand> makeCommand(std::string_view className) {
    std::call_once(loading_, [this] {
      if (auto entry = loadModuleEntry<void(CommandRegistry&)>(module_.definition, problem_))
        entry(classes_);
    });
    if (std::unique_ptr<ScriptCommand> command = classes_.makeCommand(className)) return command;
    return module_.standIn(problem_.empty() ? "it registers no class " + std::string(className)
                                            : problem_);
  }

 private:
  CommandModule module_;
  std::once_flag loading_;
  CommandRegistry classes_;
  std::string problem_;
};

}  // namespace

CommandRegistry& CommandRegistry::shared() {
  static CommandRegistry registry;
  return registry;
}

void CommandRegistry::registerClass(std::string_view className, Factory factory) {
  factories_.insert_or_assign(std::string(className), std::move(factory));
}

void CommandRegistry::registerModuleClasses(const CommandModule& module) {
  const auto classes = std::make_shared<ModuleClasses>(module);
  for (std::string_view className : module.classNames)
    registerClass(className, [classes, className] { return classes->makeCommand(className); });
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
