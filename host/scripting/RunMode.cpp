#include "host/scripting/RunMode.h"

#include <CLI/CLI.hpp>

namespace tarn {

std::variant<RunMode, std::string> chooseRunMode(const CLI::App& app,
                                                 const CommandLineDefinition& definition,
                                                 const CommandLine& line) {
  bool command = !app.get_subcommands().empty();
  bool file = app.count("FILE") > 0;
  if (command && file) return "unexpected argument " + line.scriptFile;
  if (!line.statements.empty() && (command || file))
    return "-e goes with no command and no script FILE";
  if (!command && !file && line.statements.empty())
    return "a command, -e STATEMENT or a script FILE is required; the commands are " +
           commandNames(definition);
  if (!command) return RunMode::script;
  const std::string& name = app.get_subcommands().front()->get_name();
  if (name == "serve") return RunMode::serve;
  if (definition.service && name == definition.service->name) return RunMode::service;
  return RunMode::command;
}

}  // namespace tarn
