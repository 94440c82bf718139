#pragma once
// The command classes that the application offers, by the class name that the scripting
// definition gives each command. The application registers its classes before the host runs,
// so that the host needs to know nothing of them.
//
//   CommandRegistry::shared().registerClass<sendMail>("sendMail");
//   std::unique_ptr<ScriptCommand> command = registry.makeCommand("sendMail");
//
// A class whose code lives in a module (host/process/ModuleLoading.h) is registered by the
// module's entry, in the same way, when the first command of the module is made:
//
//   constexpr std::string_view smtpClasses[] = {"sendMail"};
//   constexpr CommandModule smtp = {smtpModule, smtpClasses, unsentMail};
//   registry.registerModuleClasses(smtp);
//   registry.makeCommand("sendMail");   // loads the module, whose entry registers sendMail

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/process/ModuleLoading.h"
#include "host/scripting/ScriptCommand.h"

namespace tarn {

class CommandRegistry;

// The entry of a module of command classes: registers them.
using CommandModuleEntry = void(CommandRegistry& registry);

// A module of command classes, whose entry is a CommandModuleEntry. When the module cannot
// load, each of them is made by `standIn`, given why: a command that says so.
struct CommandModule {
  ModuleDefinition definition;
  std::span<const std::string_view> classNames;
  std::unique_ptr<ScriptCommand> (*standIn)(const std::string& problem);
};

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
  // The module's classes, the module loaded once in the process, by whichever thread makes the
  // first of them. The definition is kept, not copied: it is of static storage.
  void registerModuleClasses(const CommandModule& module);

  // A new object of the class, or nothing when no class of that name is registered.
  std::unique_ptr<ScriptCommand> makeCommand(std::string_view className) const;
  bool hasClass(std::string_view className) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace tarn
