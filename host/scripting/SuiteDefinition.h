#pragma once
// The shape of an application's scripting definition: the AppleScript terms and four-character
// codes of its commands and their parameters, and the command class and argument keys each is
// bound to. The application defines its own suite; the host serves whatever it is given.
//
//   constexpr CommandDefinition commands[] = {{"send mail to", suiteCode, eventId, "sendMail",
//                                              ...}};
//   constexpr SuiteDefinition suite = {"Mail Suite", suiteCode, "...", commands};
//   suite.findCommand("sendMail")->term;   // "send mail to"
//
//   const ArgumentDefinition& subject = suite.findCommand("sendMail")->arguments[0];
//   subject.take(*Descriptor::text("Hello"));  // the String "Hello"
//   subject.take(Descriptor::integer(3));      // ArgumentRefusal{wrongType}
//
// Statements, the command line and bus calls all take each argument through take(), so that an
// argument's rule and its check are written once: in the application's suite. An argument's
// role tells the hosts what it asks of them beyond its value: to report the command's failure
// as an error, or to take and give the command's list element by element.
//
//   constexpr CommandVariant urgentMail[] = {
//       {"send urgent mail to", fourCharCode("Urgm"), "urgent", "Send a mail at once."}};
//   // `send urgent mail to "ann@example.com"` is `send mail to "ann@example.com" with urgency`

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "host/codec/Descriptor.h"
#include "values/Value.h"

namespace tarn {

// Why an argument's value is refused before its command runs, as "expected ..., found ...";
// nothing when it is taken.
using ArgumentCheck = std::optional<std::string> (*)(const Value& value);

// Why what was given for an argument is not taken; each way in words it as its callers know it.
struct ArgumentRefusal {
  enum class Reason {
    wrongType,      // not of the argument's sdef type
    loneSurrogate,  // text holding a lone surrogate, which no String can
    refusedByCheck  // the argument's check says why in `problem`
  };
  Reason reason;
  std::string problem = {};
};

// What an argument asks of the hosts when it is true, beyond the value the command reads.
enum class ArgumentRole {
  plain,
  // A failure of the command is an error for the caller (a script, a served statement, a bus
  // call) with the command's reason and status (ScriptCommand::setFailure), not the empty reply.
  reportsFailure,
  // The command gives its reply, a list, element by element (and may take its parameter so):
  // the command line prints each element on its own line as soon as it is made.
  streamsElements,
};

struct ArgumentDefinition {
  std::string_view term;
  FourCharCode code;
  std::string_view key;   // where the host puts the argument in evaluatedArguments
  std::string_view type;  // an sdef type: "text", "boolean", "number", "record", "any"
  std::string_view description;
  ArgumentCheck check = nullptr;  // the statement, command line or call is refused when it says why
  // A boolean that counts by its presence alone (`without` too): any value is taken for it.
  bool countsByPresence = false;
  ArgumentRole role = ArgumentRole::plain;

  // The value the command reads for what a statement, the command line or a bus call gave: held
  // to the type (any, when presence counts), evaluated, then held to the check.
  std::variant<Value, ArgumentRefusal> take(const Descriptor& given) const;
};

// Whether the descriptor is of an sdef type ("text", "boolean", "number", "record", "any"), as
// a statement holds a value to it; how a refusal names the type ("a number") and a value given
// ("an integer"); and the refusal itself: "expected a number for time limit, found text".
bool hasArgumentType(const Descriptor& descriptor, std::string_view type);
std::string argumentTypeName(std::string_view type);
std::string argumentKindName(const Descriptor& descriptor);
std::string wrongTypeProblem(std::string_view type, std::string_view what, const Descriptor& given);

// Another term for a command that passes one of its boolean arguments as true: "read JSON lines
// from" is "read JSON from" with lines. It has an event id of its own, as a command of an sdef.
struct CommandVariant {
  std::string_view term;
  FourCharCode eventId;
  std::string_view argumentKey;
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
  std::span<const CommandVariant> variants = {};

  // The argument of that role, or nothing.
  constexpr const ArgumentDefinition* findArgument(ArgumentRole role) const {
    for (const ArgumentDefinition& argument : arguments)
      if (argument.role == role) return &argument;
    return nullptr;
  }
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
