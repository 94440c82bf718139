#pragma once
// The application's commands described to CLI11: a subcommand for each command of its command
// line definition, with its positional parameter, its options and its help texts, beside the
// host's own options (-q, --source, -e, FILE), serve and the application's service; and what a
// parse of it gave.
//
//   CommandLine line;
//   CLI::App app("", "mailer");
//   describeCommands(app, definition, line);
//   app.parse(argc, argv);        // line.commands[i] holds what command i was given
//
//   describeCommands(app, definition, line, soleSubcommandNamed(definition, arguments));
//                                 // "mailer send ann@example.com": only send described

#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/scripting/CommandLineDefinition.h"

namespace CLI {
class App;
}

namespace tarn {

// One subcommand's named arguments as the command line spells them, and what it was given.
struct CommandValues {
  CommandValues() = default;
  CommandValues(const CommandValues&) = delete;  // `arguments` views its own derivedOptions
  CommandValues& operator=(const CommandValues&) = delete;

  // The definition's options, then one for each argument of the suite's command that they do
  // not spell: --TERM-IN-WORDS, a flag for a boolean ("compact output" as --compact-output).
  std::vector<CommandLineArgument> arguments;
  std::deque<std::string> derivedOptions;  // the texts of the options made so, which they view
  std::string parameter;
  std::map<std::string_view, std::string> texts;  // by argument key
  std::map<std::string_view, std::string> files;
  std::map<std::string_view, bool> flags;
  std::map<std::string_view, std::vector<std::string>> fields;  // each "Name: value" given
};

// What the command line asked for.
struct CommandLine {
  bool quiet = false;
  bool fail = false;
  bool sourceForm = false;
  std::vector<std::string> statements;  // the -e lines
  std::string scriptFile;
  std::deque<CommandValues> commands;  // one for each command; a deque keeps their addresses
  std::vector<double> serviceValues;   // the service's options, in their order
};

// Every option and subcommand of the application, parsed into `line`; with `only`, the host's
// own options and that one subcommand alone (`line` keeps a place for every command still).
void describeCommands(CLI::App& app, const CommandLineDefinition& definition, CommandLine& line,
                      std::string_view only = {});

// The one subcommand whose name stands among the arguments (argv[0] aside), when no other's does;
// empty otherwise. CLI11 finds a subcommand by its name alone, so such arguments parse the same
// with only that subcommand described as with all: the same values, the same errors.
std::string_view soleSubcommandNamed(const CommandLineDefinition& definition,
                                     std::span<const char* const> arguments);

// "help [COMMAND]" as "[COMMAND] --help" and "version" as "--version", the words people try
// first; a script file of either name runs as ./help or ./version.
std::vector<const char*> withWordsAsOptions(int argc, const char* const* argv);
// Whether the command line is "help WORD", which withWordsAsOptions makes "WORD --help".
bool helpsWithWord(int argc, const char* const* argv);

// "send, serve and bus"
std::string commandNames(const CommandLineDefinition& definition);

// "mailer send --help" for a slip among a subcommand's options, "mailer --help" for any other.
std::string helpCommand(const CLI::App& app, std::string_view program);

// The positional argument as given; "-", standard input, when there is none.
std::string_view givenArgument(const CLI::App& subcommand, const CommandLineCommand& command,
                               const CommandValues& values);

}  // namespace tarn
