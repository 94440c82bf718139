#pragma once
// How an application's commands are spelled on its command line: a subcommand for each command
// of its scripting definition, the direct parameter as the positional argument, named arguments
// as options, and the help texts. The application describes itself; the host (ScriptingHost.h)
// serves whatever it is given.
//
//   constexpr CommandLineCommand commands[] = {
//       {"send", "sendMail", "Send a mail", sendFooter,
//        {"ADDRESS", "Where it goes; '-' reads standard input", ParameterForm::text, true},
//        sendArguments},   // {"subject", "--subject", "TEXT", "The subject", "the subject"}
//   };
//   constexpr CommandLineDefinition definition = {"mailer", "mailer 1.0", "Mail from scripts.",
//                                                 footer, serveSummary, serveFooter, suite,
//                                                 commands, mailerHint};

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/scripting/SuiteDefinition.h"

namespace tarn {

enum class ParameterForm {
  sourceSyntax,          // any value, written in AppleScript source syntax
  unpackedSourceSyntax,  // the same as its Value, parsed straight into the value tree, for a
                         // command that unpacks it (ScriptCommand::takeUnpackedDirectParameter)
  text,                  // a text, taken as it stands
  fields,                // an option given again for each "Name: value" field of one record
};

// What the positional argument is when the command streams its parameter (its argument of the
// role streamsElements given, as --lines): nothing of its own (it is read as ever), the name of a
// FILE whose text comes in pieces ('-' or none: standard input's), or values in source syntax
// one a line (of the argument, or with '-' of standard input).
enum class StreamedForm { none, fileText, valueLines };

struct CommandLineParameter {
  std::string_view name;  // "VALUE": the positional argument, and how error lines name it
  std::string_view description;
  ParameterForm form;
  bool required;  // when not, a missing one reads standard input, as "-" does
};

// Takes an option's text in the form its command wants, rewritten if need be ("1M" as
// "1048576"); why the text is refused, as "expected ..., found ...", or empty when it is taken.
using CommandLineOptionCheck = std::string (*)(std::string& text);

// A named argument as an option: a text (from the option, from the file that the file option
// names, or else from the environment), a value in source syntax, or a record of "Name: value"
// fields; or, when it has no type name, a flag whose presence passes the argument as true. The
// suite takes the value as it takes a statement's (SuiteDefinition.h), and a refusal is a usage
// error. An argument of the suite that no option spells gets one of its own (--TERM-IN-WORDS);
// one spelled with an empty option has none.
struct CommandLineArgument {
  std::string_view key;  // the scripting definition's key
  std::string_view option;
  std::string_view typeName;  // "NAME"; empty for a flag
  std::string_view description;
  std::string_view what;  // "the password": error lines name the argument so
  std::string_view fileOption = {};
  std::string_view fileDescription = {};
  std::string_view environmentVariable = {};
  ParameterForm form = ParameterForm::text;
  CommandLineOptionCheck check = nullptr;  // a refused text is a usage error naming the option
};

struct CommandLineCommand {
  std::string_view name;
  std::string_view className;  // the class that the scripting definition binds the command to
  std::string_view summary;
  std::string_view footer;
  CommandLineParameter parameter;
  std::span<const CommandLineArgument> arguments = {};
  StreamedForm streamedForm = StreamedForm::none;
};

// A way of serving the commands other than the command line's own, such as a service on a bus:
// a subcommand of its own whose options are numbers, run by the application.
//
//   constexpr CommandLineServiceOption busOptions[] = {
//       {"--quiet-period", "SECONDS", "Leave after this long without a call", 300, 0, 86400}};
//   constexpr CommandLineService bus = {"bus", "Serve the commands on the bus", footer,
//                                       busOptions, runBus};   // runBus({300})
struct CommandLineServiceOption {
  std::string_view option;
  std::string_view typeName;
  std::string_view description;
  double defaultValue;
  double minimum;
  double maximum;
};

struct CommandLineService {
  std::string_view name;
  std::string_view summary;
  std::string_view footer;
  std::span<const CommandLineServiceOption> options;
  // Serves with the options' values, in their order; gives the exit status.
  int (*run)(std::span<const double> values);
};

// How a command line ended, for the application to hint at a likely slip.
struct CommandLineOutcome {
  std::string_view command;   // the subcommand that ran ("send"); empty for a script
  std::string_view argument;  // the positional argument as given, or the script file's path
  std::string_view script;    // the text of the script file or the -e lines; empty for a command
  int status;                 // the exit status
  // The positional argument's text (standard input's for "-") when it was refused as source.
  std::string_view refusedText = {};
  // For a usage error, the first argument that the command line did not expect ("-H").
  std::string_view unexpected = {};
  bool streamed = false;  // the argument named the command's streamed parameter
};

// One line for standard error after all the others, when the outcome looks like a first try
// that went wrong ("send" given a file name that holds the address, say); nothing otherwise.
// It sees every command and script that ran or was refused, and every usage error.
// It never changes the reply, the log or the exit status.
using CommandLineHint = std::optional<std::string> (*)(const CommandLineOutcome& outcome);

struct CommandLineDefinition {
  std::string_view program;  // "tarn": the prefix of every error line
  std::string_view version;  // what --version prints
  std::string_view description;
  std::string_view footer;
  std::string_view serveSummary;
  std::string_view serveFooter;
  const SuiteDefinition& suite;
  std::span<const CommandLineCommand> commands;
  CommandLineHint hint = nullptr;
  const CommandLineService* service = nullptr;
};

}  // namespace tarn
