#pragma once
// The application's scripting definition: the AppleScript terms and four-character codes of its
// commands and their parameters, and the command class and argument keys each is bound to.
// app/Tarn.sdef states the same for the macOS bundle; a test keeps the two in step.
//
//   const CommandDefinition* fetch = findCommandDefinition("fetchJSONFromURL");
//   fetch->term;                     // "fetch JSON from"
//   fetch->arguments[0].key;         // "userName"

#include <span>
#include <string_view>

#include "values/Value.h"

namespace tarn {

// The keys under which the host puts the named arguments into evaluatedArguments.
namespace argumentKey {
inline constexpr std::string_view userName = "userName";
inline constexpr std::string_view userPassword = "userPassword";
inline constexpr std::string_view cleanFeed = "CleanFeed";
}  // namespace argumentKey

struct ArgumentDefinition {
  std::string_view term;
  FourCharCode code;
  std::string_view key;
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
};

const SuiteDefinition& scriptingDefinition();
// The command bound to the class, or nothing.
const CommandDefinition* findCommandDefinition(std::string_view className);

}  // namespace tarn
