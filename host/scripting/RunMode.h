#pragma once
// How one run of the host goes, chosen from its parsed command line: one command, the
// statements of -e lines or a script file, serving the statements of standard input, or the
// application's own service.
//
//   std::variant<RunMode, std::string> mode = chooseRunMode(app, definition, line);
//   if (auto* problem = std::get_if<std::string>(&mode)) usage(*problem);
//   else if (std::get<RunMode>(mode) == RunMode::serve) runner.runLines(std::cin);

#include <optional>
#include <string>
#include <variant>

#include "host/scripting/CommandLineDescription.h"

namespace tarn {

enum class RunMode {
  command,  // the one subcommand of an application's command
  script,   // the -e lines, or the script FILE
  serve,    // the statements of standard input, as they arrive
  service,  // the application's service, such as one on a bus
};

// "unknown command raed, did you mean read? The commands are ...": the nearest command named
// for a word that could be a misspelt one.
std::string unknownCommandText(const CommandLineDefinition& definition, std::string_view word);

// A script FILE that is a bare word naming no file, such as "raed": most likely a command
// mistyped, named so with the nearest command; nothing for anything else.
std::optional<std::string> unknownCommandProblem(const CLI::App& app,
                                                 const CommandLineDefinition& definition,
                                                 const CommandLine& line);

// Exactly one of a command, -e statements and a script file; the usage problem otherwise.
std::variant<RunMode, std::string> chooseRunMode(const CLI::App& app,
                                                 const CommandLineDefinition& definition,
                                                 const CommandLine& line);

}  // namespace tarn
