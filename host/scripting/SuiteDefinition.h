#pragma once
// The shape of an application's scripting definition: the AppleScript terms and four-character
// codes of its commands and their parameters, and the command class and argument keys each is
// bound to. The application defines its own suite; the host serves whatever it is given.
//
//   constexpr CommandDefinition commands[] = {{"send mail to", suiteCode, eventId, "sendMail",
//                                              ...}};
//   constexpr SuiteDefinition suite = {"Mail Suite", suiteCode, "...", commands};
//   suite.findCommand("sendMail")->term;   // "send mail to"

#include <span>
#include <string_view>

#include "values/Value.h"

namespace tarn {

struct ArgumentDefinition {
  std::string_view term;
  FourCharCode code;
  std::string_view key;   // where the host puts the argument in evaluatedArguments
  std::string_view type;  // an sdef type: "text", "boolean", "any"
  std::string_view description;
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
