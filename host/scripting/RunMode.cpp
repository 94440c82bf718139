/*
 * Decides what one run does from its parsed command line, or gives the text of the usage problem.
 * chooseRunMode first asks unknownCommandProblem whether the script FILE is really a mistyped
 * command, then rules out combinations and an empty command line, and only then names the mode.
 * The suggested command is the one with the smallest edit distance.
 */
#include "host/scripting/RunMode.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

namespace tarn {

namespace {

// Edits (a letter inserted, dropped, changed, or two neighbours swapped) from one word to the
// other.
size_t editDistance(std::string_view from, std::string_view to) {
  // d[i][j] is the cost of turning the first i characters of `from` into the first j of `to`; row
  // and column 0 stand for the empty prefix.
  std::vector<std::vector<size_t>> d(from.size() + 1, std::vector<size_t>(to.size() + 1));
  for (size_t i = 0; i <= from.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= to.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= from.size(); ++i)
    for (size_t j = 1; j <= to.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1)});
      // Two swapped neighbours cost one edit instead of two: "raed" to "read" takes d[1][1] + 1 =
      // 1 at i = j = 3, and the final "d" adds nothing. The tests on i and j keep the indexes from
      // going below zero.
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[from.size()][to.size()];
}

// A path such as "a/b" or "run.txt" fails on its slash or dot. The unsigned char matters, as
// isalnum is undefined for negative values.
bool isBareWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

}  // namespace

std::string unknownCommandText(const CommandLineDefinition& definition, std::string_view word) {
  if (!isBareWord(word))
    return "unknown command " + std::string(word) + "; the commands are " +
           commandNames(definition);
  // Starting from "serve" makes it a candidate without being in the list. The strict comparison
  // keeps the earlier candidate on a tie, and no distance is too great for a suggestion.
  std::string_view nearest = "serve";
  for (const CommandLineCommand& command : definition.commands)
    if (editDistance(word, command.name) < editDistance(word, nearest)) nearest = command.name;
  return "unknown command " + std::string(word) + ", did you mean " + std::string(nearest) +
         "? The commands are " + commandNames(definition);
}

std::optional<std::string> unknownCommandProblem(const CLI::App& app,
                                                 const CommandLineDefinition& definition,
                                                 const CommandLine& line) {
  // With an error code, exists() reports failure as false instead of throwing, so a path that
  // cannot be examined counts as no file.
  std::error_code unknown;
  if (!app.get_subcommands().empty() || !app.count("FILE") || !isBareWord(line.scriptFile) ||
      std::filesystem::exists(line.scriptFile, unknown))
    return std::nullopt;
  return unknownCommandText(definition, line.scriptFile);
}

std::variant<RunMode, std::string> chooseRunMode(const CLI::App& app,
                                                 const CommandLineDefinition& definition,
                                                 const CommandLine& line) {
  // Comes first so that "raed -e x" gets the suggestion rather than the complaint about -e.
  if (std::optional<std::string> problem = unknownCommandProblem(app, definition, line))
    return *problem;
  bool command = !app.get_subcommands().empty();
  bool file = app.count("FILE") > 0;
  if (command && file) return "unexpected argument " + line.scriptFile;
  if (!line.statements.empty() && (command || file))
    return "-e goes with no command and no script FILE";
  if (!command && !file && line.statements.empty())
    return "a command, -e STATEMENT or a script FILE is required; the commands are " +
           commandNames(definition);
  // The checks above leave exactly one of a script file and -e statements here.
  if (!command) return RunMode::script;
  const std::string& name = app.get_subcommands().front()->get_name();
  // Tested before the service, so "serve" always means standard input, even if a service bears
  // that name.
  if (name == "serve") return RunMode::serve;
  if (definition.service && name == definition.service->name) return RunMode::service;
  return RunMode::command;
}

}  // namespace tarn
