#pragma once
// The command classes that the application offers, by the class name that the scripting
// definition gives each command. The application registers its classes before the host runs,
// so that the host needs to know nothing of them.
//
//   CommandRegistry::shared().registerClass<sendMail>("sendMail");
//   std::unique_ptr<ScriptCommand> command = registry.makeCommand("sendMail");

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/scripting/ScriptCommand.h"

namespace tarn {

class CommandRegistry {
 public:
  using Factory = std::function<std::unique_ptr<ScriptCommand>()>;

  // The registry of the running application.
  static CommandRegistry& shared();

  void registerClass(std::string_view className, Factory factory);
  template <typename Command>
  void registerClass(std::string_view className) {
    registerClass(className, [] { return std::make_unique<Command>(); });
  }

  // A new object of the class, or nothing when no class of that name is registered.
  std::unique_ptr<ScriptCommand> makeCommand(std::string_view className) const;
  bool hasClass(std::string_view className) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace tarn
