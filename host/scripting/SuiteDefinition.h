#pragma once
// The shape of an application's scripting definition: the AppleScript terms and four-character
// codes of its commands and their parameters, and the command class and argument keys each is
// bound to. The application defines its own suite; the host serves whatever it is given.
//
//   constexpr CommandDefinition commands[] = {{"send mail to", suiteCode, eventId, "sendMail",
//                                              ...}};
//   constexpr SuiteDefinition suite = {"Mail Suite", suiteCode, "...", commands};
//   suite.findCommand("sendMail")->term;   // "send mail to"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "values/Value.h"

namespace tarn {

// Why an argument's value is refused before its command runs, as "expected ..., found ...";
// nothing when it is taken.
using ArgumentCheck = std::optional<std::string> (*)(const Value& value);

struct ArgumentDefinition {
  std::string_view term;
  FourCharCode code;
  std::string_view key;   // where the host puts the argument in evaluatedArguments
  std::string_view type;  // an sdef type: "text", "boolean", "number", "record", "any"
  std::string_view description;
  ArgumentCheck check = nullptr;  // the statement or command line is refused when it says why

  // Why the value is refused, or nothing.
  std::optional<std::string> problemWith(const Value& value) const {
    return check ? check(value) : std::nullopt;
  }
};

struct CommandDefinition {
  std::string_view term;
  FourCharCode eventClass;
  FourCharCode eventId;
  std::string_view className;
  std::string_view description;
  std::string_view directParameterType;
  std::string_view directParameterDescription;
  std::span<const ArgumentDefinition> arguments;  // every one optional
  std::string_view resultType;
  std::string_view resultDescription;
};

struct SuiteDefinition {
  std::string_view name;
  FourCharCode code;
  std::string_view description;
  std::span<const CommandDefinition> commands;

  // The command bound to the class, or nothing.
  constexpr const CommandDefinition* findCommand(std::string_view className) const {
    for (const CommandDefinition& command : commands)
      if (command.className == className) return &command;
    return nullptr;
  }
};

}  // namespace tarn
