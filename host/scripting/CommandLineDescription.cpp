#include "host/scripting/CommandLineDescription.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/scripting/HelpFormatter.h"

namespace tarn {

namespace {

constexpr std::string_view serveName = "serve";

// Indexing a map here creates the slot for the key, whether or not the option is given later, so
// CommandLineStatements::namedArgument can use at() on it. A std::map never moves its nodes, which
// keeps the bound references good as more arguments are described.
void describeArgument(CLI::App& subcommand, const CommandLineArgument& named,
                      CommandValues& values) {
  std::string option(named.option), description(named.description);
  if (named.typeName.empty()) {
    subcommand.add_flag(option, values.flags[named.key], description);
    return;
  }
  if (named.form == ParameterForm::fields) {
    // One text for each use of the option: otherwise a vector option would also swallow the words
    // after it, the positional argument among them.
    subcommand.add_option(option, values.fields[named.key], description)
        ->allow_extra_args(false)
        ->type_name(std::string(named.typeName));
    return;
  }
  CLI::Option* text = subcommand.add_option(option, values.texts[named.key], description)
                          ->type_name(std::string(named.typeName));
  // A transform and not a plain check, because the function may rewrite the text: "1M" reaches the
  // slot as "1048576".
  if (named.check) text->transform(CLI::Validator(named.check, ""));
  if (named.fileOption.empty()) return;
  CLI::Option* file = subcommand
                          .add_option(std::string(named.fileOption), values.files[named.key],
                                      std::string(named.fileDescription))
                          ->type_name("FILE");
  // Giving both is a parse error, so namedArgument never has to choose between the text and its
  // file.
  text->excludes(file);
}

// An option for an argument of the suite that the command line does not spell: its term in
// words joined by '-', a flag for a boolean, text as it is, any other type in source syntax.
CommandLineArgument derivedArgument(const ArgumentDefinition& argument,
                                    std::deque<std::string>& options) {
  std::string& option = options.emplace_back("--" + std::string(argument.term));
  std::replace(option.begin(), option.end(), ' ', '-');
  CommandLineArgument named{argument.key, option, "", argument.description, argument.term};
  if (argument.type == "boolean") return named;
  named.typeName = argument.type == "text"     ? "TEXT"
                   : argument.type == "number" ? "NUMBER"
                   : argument.type == "record" ? "RECORD"
                                               : "VALUE";
  named.form = argument.type == "text" ? ParameterForm::text : ParameterForm::sourceSyntax;
  return named;
}

// The command's options as spelled, but those with no option text, then the derived ones.
void collectArguments(const CommandLineCommand& command, const CommandDefinition* suiteCommand,
                      CommandValues& values) {
  for (const CommandLineArgument& named : command.arguments)
    if (!named.option.empty()) values.arguments.push_back(named);
  if (!suiteCommand) return;
  for (const ArgumentDefinition& argument : suiteCommand->arguments)
    if (std::none_of(command.arguments.begin(), command.arguments.end(),
                     [&](const CommandLineArgument& named) { return named.key == argument.key; }))
      values.arguments.push_back(derivedArgument(argument, values.derivedOptions));
}

// "0 is not a number from 1 to 256": the option's value checked before it is converted.
CLI::Validator numberFrom(double minimum, double maximum) {
  return CLI::Validator(
      [minimum, maximum](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // An empty text needs its own test, as strtod stops at its terminator and gives 0. With a
        // range from 0 to 86400, "300" passes, "300s" stops at the "s", and "nan" fails both
        // comparisons.
        if (!text.empty() && *end == '\0' && value >= minimum && value <= maximum) return {};
        char range[64];
        std::snprintf(range, sizeof range, " is not a number from %g to %g", minimum, maximum);
        return text + range;
      },
      "");
}

// The host's own flags that apply to what `app` runs: -q to everything; --fail and --source to
// a command, a script or -e (serving replies in source form always, and goes on past failures).
// A subcommand gives them again, after its own options, so that its help lists them; either
// place sets the same flags.
enum class HostFlags { quietOnly, all };
void describeHostFlags(CLI::App& app, HostFlags flags, CommandLine& line) {
  app.add_flag("-q,--quiet", line.quiet,
               "Keep log lines off standard error (they still reach the system log)");
  if (flags == HostFlags::quietOnly) return;
  app.add_flag("-f,--fail", line.fail,
               "Exit with a failed command's own status; a script stops at it");
  app.add_flag("--source", line.sourceForm,
               "Print a text reply in source form too, quoted and escaped");
}

void describeService(CLI::App& app, const CommandLineService& service, CommandLine& line) {
  CLI::App* subcommand =
      app.add_subcommand(std::string(service.name), std::string(service.summary));
  subcommand->footer(std::string(service.footer));
  line.serviceValues.resize(service.options.size());
  for (size_t i = 0; i < service.options.size(); ++i) {
    const CommandLineServiceOption& option = service.options[i];
    line.serviceValues[i] = option.defaultValue;
    subcommand
        ->add_option(std::string(option.option), line.serviceValues[i],
                     std::string(option.description))
        ->type_name(std::string(option.typeName))
        ->check(numberFrom(option.minimum, option.maximum));
  }
  describeHostFlags(*subcommand, HostFlags::quietOnly, line);
}

}  // namespace

void describeCommands(CLI::App& app, const CommandLineDefinition& definition, CommandLine& line,
                      std::string_view only) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.description(std::string(definition.description));
  app.footer(std::string(definition.footer));
  app.set_version_flag("--version", std::string(definition.version));
  describeHostFlags(app, HostFlags::all, line);
  app.add_option("-e", line.statements, "One line of a script; repeat it for more lines")
      ->allow_extra_args(false)
      ->type_name("STATEMENT");
  app.add_option("FILE", line.scriptFile, "A script file: one statement a line")->type_name("");
  app.require_subcommand(0, 1);
  app.fallthrough();
  const auto described = [only](std::string_view name) { return only.empty() || name == only; };

  for (const CommandLineCommand& command : definition.commands) {
    CommandValues& values = line.commands.emplace_back();
    if (!described(command.name)) continue;
    CLI::App* subcommand =
        app.add_subcommand(std::string(command.name), std::string(command.summary));
    const CommandLineParameter& parameter = command.parameter;
    CLI::Option* positional = subcommand
                                  ->add_option(std::string(parameter.name), values.parameter,
                                               std::string(parameter.description))
                                  ->type_name("");
    if (parameter.required) positional->required();
    collectArguments(command, definition.suite.findCommand(command.className), values);
    for (const CommandLineArgument& named : values.arguments)
      describeArgument(*subcommand, named, values);
    describeHostFlags(*subcommand, HostFlags::all, line);
    subcommand->footer(std::string(command.footer));
  }

  if (described(serveName)) {
    CLI::App* serve =
        app.add_subcommand(std::string(serveName), std::string(definition.serveSummary));
    describeHostFlags(*serve, HostFlags::quietOnly, line);
    serve->footer(std::string(definition.serveFooter));
  }
  if (definition.service && described(definition.service->name))
    describeService(app, *definition.service, line);
}

std::string_view soleSubcommandNamed(const CommandLineDefinition& definition,
                                     std::span<const char* const> arguments) {
  std::vector<std::string_view> names = {serveName};
  for (const CommandLineCommand& command : definition.commands) names.push_back(command.name);
  if (definition.service) names.push_back(definition.service->name);
  std::string_view named;
  for (size_t i = 1; i < arguments.size(); ++i)
    for (std::string_view name : names)
      if (arguments[i] == name) {
        if (!named.empty() && named != name) return {};
        named = name;
      }
  return named;
}

bool helpsWithWord(int argc, const char* const* argv) {
  return argc == 3 && std::string_view(argv[1]) == "help";
}

// "mailer help send" becomes "mailer send --help". Both rewrites keep the number of words, so argc
// still fits. The result borrows argv's pointers and has no null pointer at its end.
std::vector<const char*> withWordsAsOptions(int argc, const char* const* argv) {
  std::vector<const char*> arguments(argv, argv + argc);
  if (argc < 2) return arguments;
  const std::string_view word = arguments[1];
  if (word == "version" && argc == 2) {
    arguments[1] = "--version";
  } else if (word == "help" && argc <= 3) {
    arguments.erase(arguments.begin() + 1);
    arguments.push_back("--help");
  }
  return arguments;
}

std::string commandNames(const CommandLineDefinition& definition) {
  std::string names;
  for (const CommandLineCommand& command : definition.commands)
    names += std::string(command.name) + ", ";
  names += serveName;
  if (definition.service) names += ", " + std::string(definition.service->name);
  const size_t last = names.rfind(", ");
  if (last != std::string::npos) names.replace(last, 2, " and ");
  return names;
}

// Without a filter, get_subcommands() lists those met in the parse, not all that exist.
std::string helpCommand(const CLI::App& app, std::string_view program) {
  std::string command(program);
  if (!app.get_subcommands().empty()) command += " " + app.get_subcommands().front()->get_name();
  return command + " --help";
}

// Goes by the count and not by the text, so an argument given as "" stays an empty text and does
// not read standard input. The view may point into `values`, which must outlive it.
std::string_view givenArgument(const CLI::App& subcommand, const CommandLineCommand& command,
                               const CommandValues& values) {
  if (!subcommand.count(std::string(command.parameter.name))) return "-";
  return values.parameter;
}

}  // namespace tarn
