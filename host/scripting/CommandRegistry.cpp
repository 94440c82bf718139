/*
 * Keeps a factory for each class name; registering a name again replaces its factory, and each
 * makeCommand call runs it anew.
 */
#include "host/scripting/CommandRegistry.h"

namespace tarn {

CommandRegistry& CommandRegistry::shared() {
  // Built on the first call, so even static initialisers may register classes.
  static CommandRegistry registry;
  return registry;
}

void CommandRegistry::registerClass(std::string_view className, Factory factory) {
  factories_.insert_or_assign(std::string(className), std::move(factory));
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
