#pragma once
// One AppleScript statement that sends a command of a scripting definition, with literal
// values only: the command it names and what the host hands that command.
//
//   // a suite with the command "send mail to" (class sendMail), whose labelled parameters
//   // are "subject" (key "subject") and the boolean "urgency" (key "urgent")
//   StatementError error;
//   std::optional<ScriptStatement> statement = parseScriptStatement(suite,
//       R"(send mail to "ann@example.com" subject "Hello" with urgency)", error);
//   statement->command->className;          // "sendMail"
//   statement->arguments.at("subject");     // the String "Hello"; "urgent" is there too
//   parseScriptStatement(suite, R"(sned mail to "x")", error);
//   // nothing; error.column == 1, error.message == "expected a command (send mail to),
//   // found 'sned'"
//
// A statement is the command's term (or a variant's, which passes its argument as true), its
// direct parameter (a value in source syntax, see DescriptorText.h) and then its labelled
// parameters in any order, each at most once: the parameter's term and a value, or `with TERM` /
// `without TERM` for a boolean one (both pass the argument; more boolean terms may follow, as in
// `with a and b` or `with a, b and c`). Terms match without regard to case, their words apart by
// blanks. `--` or `#` starts a comment that runs to the end of the line.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/codec/Descriptor.h"
#include "host/scripting/ScriptCommand.h"
#include "host/scripting/SuiteDefinition.h"
#include "values/Value.h"

namespace tarn {

struct ScriptStatement {
  const CommandDefinition* command = nullptr;
  std::optional<Descriptor> directParameter;
  // Instead, a parameter of the form unpackedSourceSyntax: its Value, made as it was parsed.
  std::optional<UnpackedParameter> unpackedParameter;
  // The labelled parameters, evaluated, under the definition's keys; one left out has no key.
  std::map<std::string, Value> arguments;

  // Whether it gives the command's argument of that role, as true.
  bool asks(ArgumentRole role) const;
};

// Where and why a line is not a statement.
struct StatementError {
  size_t column = 0;    // from 1, in characters
  std::string message;  // "expected ..., found ..."
};

// Whether the line holds no statement: nothing but blanks and perhaps a comment.
bool isBlankScriptLine(std::string_view line);

// The statement of one of the suite's commands on the line (without its line break), or nothing
// with `error` set.
std::optional<ScriptStatement> parseScriptStatement(const SuiteDefinition& suite,
                                                    std::string_view line, StatementError& error);

}  // namespace tarn
