#include "host/scripting/ScriptingHost.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "host/codec/DescriptorText.h"
#include "host/scripting/ScriptRunner.h"
#include "platform/SystemLog.h"
#include "platform/TextEncoding.h"

namespace tarn {

namespace {

// What the command line gave one subcommand.
struct CommandValues {
  std::string parameter;
  std::map<std::string_view, std::string> texts;  // by argument key
  std::map<std::string_view, std::string> files;
  std::map<std::string_view, bool> flags;
};

// What the command line asked for.
struct CommandLine {
  bool quiet = false;
  bool sourceForm = false;
  std::vector<std::string> statements;  // the -e lines
  std::string scriptFile;
  std::deque<CommandValues> commands;  // one for each command; a deque keeps their addresses
};

// A reason to stop before any command runs, and its one line for standard error.
struct Refusal {
  int status;
  std::string line;
};

std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The whole file, or nothing with `problem` saying why.
std::optional<std::string> readFile(const std::string& path, std::string& problem) {
  std::error_code unknown;
  if (std::filesystem::is_directory(path, unknown)) {
    problem = std::strerror(EISDIR);
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A secret kept in a file ends at the file's end; one final line break is not part of it.
std::optional<std::string> readSecretFile(const std::string& path, std::string& problem) {
  std::optional<std::string> text = readFile(path, problem);
  if (!text) return std::nullopt;
  if (text->ends_with("\r\n"))
    text->resize(text->size() - 2);
  else if (text->ends_with('\n'))
    text->pop_back();
  return text;
}

// "make, read, fetch and serve"
std::string commandNames(const CommandLineDefinition& definition) {
  std::string names;
  for (const CommandLineCommand& command : definition.commands)
    names += std::string(command.name) + ", ";
  if (!names.empty()) names.replace(names.size() - 2, 2, " and ");
  return names + "serve";
}

class CommandLineRun {
 public:
  CommandLineRun(const CommandLineDefinition& definition, const CommandRegistry& registry,
                 std::istream& in)
      : definition_(definition), registry_(registry), in_(in) {}

  // The statement that the chosen subcommand spells, or why there is none.
  std::variant<ScriptStatement, Refusal> buildStatement(const CLI::App& subcommand,
                                                        const CommandLineCommand& command,
                                                        const CommandValues& values) {
    if (!registry_.hasClass(command.className))
      return Refusal{exitUsage, std::string(definition_.program) + " " + std::string(command.name) +
                                    ": no command class " + std::string(command.className) +
                                    " is registered"};

    std::optional<Descriptor> directParameter;
    std::map<std::string, Value> arguments;
    const CommandLineParameter& parameter = command.parameter;
    std::string argument =
        subcommand.count(std::string(parameter.name)) ? values.parameter : std::string("-");
    std::optional<Refusal> refusal = parameter.form == ParameterForm::sourceSyntax
                                         ? sourceParameter(argument, parameter, directParameter)
                                         : textParameter(argument, parameter, directParameter);
    for (const CommandLineArgument& named : command.arguments) {
      if (refusal) break;
      refusal = namedArgument(subcommand, named, values, arguments);
    }
    if (refusal) return *refusal;

    return ScriptStatement{definition_.suite.findCommand(command.className),
                           std::move(directParameter), std::move(arguments)};
  }

  // The lines of the -e statements or of the script file, or why there are none.
  std::variant<std::string, Refusal> scriptText(const CommandLine& line) {
    std::string script;
    std::string what = "the -e script";
    if (line.statements.empty()) {
      std::string problem;
      std::optional<std::string> text = readFile(line.scriptFile, problem);
      if (!text)
        return refuse(exitUsage, "cannot read the script file " + line.scriptFile + ": " + problem +
                                     " (the commands are " + commandNames(definition_) + ")");
      script = std::move(*text);
      what = "the script file " + line.scriptFile;
    }
    for (const std::string& statement : line.statements) script += statement + "\n";
    if (std::optional<Refusal> refusal = checkUtf8(script, what)) return *refusal;
    return script;
  }

 private:
  Refusal refuse(int status, std::string_view text) const {
    return Refusal{status, std::string(definition_.program) + ": " + std::string(text)};
  }

  std::optional<Refusal> checkUtf8(std::string_view text, std::string_view what) const {
    std::optional<size_t> bad = findInvalidUTF8(text);
    if (!bad) return std::nullopt;
    char offset[32];
    std::snprintf(offset, sizeof offset, "%zu", *bad);
    return refuse(exitDataError, std::string(what) + " is not valid UTF-8 (byte " +
                                     hexByte(static_cast<unsigned char>(text[*bad])) +
                                     " at offset " + offset + ")");
  }

  // The argument's text, or standard input for "-".
  std::string argumentText(const std::string& argument, std::string_view& what) {
    if (argument != "-") return argument;
    what = "standard input";
    return std::string((std::istreambuf_iterator<char>(in_)), std::istreambuf_iterator<char>());
  }

  std::optional<Refusal> sourceParameter(const std::string& argument,
                                         const CommandLineParameter& definition,
                                         std::optional<Descriptor>& parameter) {
    std::string_view what = definition.name;
    std::string source = argumentText(argument, what);
    if (std::optional<Refusal> refusal = checkUtf8(source, what)) return refusal;
    std::string error;
    parameter = parseDescriptorText(source, error);
    if (!parameter)
      return refuse(exitDataError, std::string(what) + " is not valid source syntax: " + error);
    return std::nullopt;
  }

  std::optional<Refusal> textParameter(const std::string& argument,
                                       const CommandLineParameter& definition,
                                       std::optional<Descriptor>& parameter) {
    std::string_view what = definition.name;
    std::string text = argumentText(argument, what);
    if (std::optional<Refusal> refusal = checkUtf8(text, what)) return refusal;
    parameter = Descriptor::text(text);
    return std::nullopt;
  }

  std::optional<Refusal> namedArgument(const CLI::App& subcommand, const CommandLineArgument& named,
                                       const CommandValues& values,
                                       std::map<std::string, Value>& arguments) {
    if (named.typeName.empty()) {
      if (values.flags.at(named.key))
        arguments.insert_or_assign(std::string(named.key), Value::sharedTrue());
      return std::nullopt;
    }
    std::optional<std::string> text;
    if (subcommand.count(std::string(named.option))) {
      text = values.texts.at(named.key);
    } else if (!named.fileOption.empty() && subcommand.count(std::string(named.fileOption))) {
      const std::string& path = values.files.at(named.key);
      std::string problem;
      text = readSecretFile(path, problem);
      if (!text)
        return refuse(exitUsage,
                      "cannot read " + std::string(named.what) + " file " + path + ": " + problem);
    } else if (!named.environmentVariable.empty()) {
      if (const char* variable = std::getenv(std::string(named.environmentVariable).c_str()))
        text = variable;
    }
    if (!text) return std::nullopt;
    if (std::optional<Refusal> refusal = checkUtf8(*text, named.what)) return refusal;
    arguments.insert_or_assign(std::string(named.key), Value::string(*text));
    return std::nullopt;
  }

  const CommandLineDefinition& definition_;
  const CommandRegistry& registry_;
  std::istream& in_;
};

void describeArgument(CLI::App& subcommand, const CommandLineArgument& named,
                      CommandValues& values) {
  std::string option(named.option), description(named.description);
  if (named.typeName.empty()) {
    subcommand.add_flag(option, values.flags[named.key], description);
    return;
  }
  CLI::Option* text = subcommand.add_option(option, values.texts[named.key], description)
                          ->type_name(std::string(named.typeName));
  if (named.fileOption.empty()) return;
  CLI::Option* file = subcommand
                          .add_option(std::string(named.fileOption), values.files[named.key],
                                      std::string(named.fileDescription))
                          ->type_name("FILE");
  text->excludes(file);
}

void describeCommands(CLI::App& app, const CommandLineDefinition& definition, CommandLine& line) {
  app.description(std::string(definition.description));
  app.footer(std::string(definition.footer));
  app.set_version_flag("--version", std::string(definition.version));
  app.add_flag("-q,--quiet", line.quiet,
               "Keep log lines off standard error (they still reach the system log)");
  app.add_flag("--source", line.sourceForm,
               "Print a text reply in source form too, quoted and escaped");
  app.add_option("-e", line.statements, "One line of a script; repeat it for more lines")
      ->allow_extra_args(false)
      ->type_name("STATEMENT");
  app.add_option("FILE", line.scriptFile, "A script file: one statement a line")->type_name("");
  app.require_subcommand(0, 1);
  app.fallthrough();

  for (const CommandLineCommand& command : definition.commands) {
    CommandValues& values = line.commands.emplace_back();
    CLI::App* subcommand =
        app.add_subcommand(std::string(command.name), std::string(command.summary));
    const CommandLineParameter& parameter = command.parameter;
    CLI::Option* positional = subcommand
                                  ->add_option(std::string(parameter.name), values.parameter,
                                               std::string(parameter.description))
                                  ->type_name("");
    if (parameter.required) positional->required();
    for (const CommandLineArgument& named : command.arguments)
      describeArgument(*subcommand, named, values);
    subcommand->footer(std::string(command.footer));
  }

  CLI::App* serve = app.add_subcommand("serve", std::string(definition.serveSummary));
  serve->footer(std::string(definition.serveFooter));
}

// Exactly one of: a command, -e statements, a script file.
std::optional<std::string> modeProblem(const CLI::App& app, const CommandLineDefinition& definition,
                                       const CommandLine& line) {
  bool command = !app.get_subcommands().empty();
  bool file = app.count("FILE") > 0;
  if (command && file) return "unexpected argument " + line.scriptFile;
  if (!line.statements.empty() && (command || file))
    return "-e goes with no command and no script FILE";
  if (!command && !file && line.statements.empty())
    return "a command, -e STATEMENT or a script FILE is required; the commands are " +
           commandNames(definition);
  return std::nullopt;
}

ReplyForm replyForm(const CommandLine& line) {
  return line.sourceForm ? ReplyForm::source : ReplyForm::plain;
}

}  // namespace

int ScriptingHost::statusOf(const ScriptRunner& runner) {
  if (runner.writeFailed()) {
    err_ << definition_.program << ": the reply could not be written: " << runner.writeError()
         << '\n';
    return exitIOError;
  }
  return runner.refusedCount() ? exitDataError : exitSuccess;
}

int ScriptingHost::run(int argc, const char* const* argv) {
  const std::string program(definition_.program);
  CommandLine line;
  CLI::App app("", program);
  describeCommands(app, definition_, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    out_ << version.what() << '\n';
    return exitSuccess;
  } catch (const CLI::Success&) {
    out_ << app.help();
    return exitSuccess;
  } catch (const CLI::ParseError& error) {
    err_ << program << ": " << error.what() << " (see " << program << " --help)\n";
    return exitUsage;
  }
  if (std::optional<std::string> problem = modeProblem(app, definition_, line)) {
    err_ << program << ": " << *problem << " (see " << program << " --help)\n";
    return exitUsage;
  }
  setLogMirroredToStandardError(!line.quiet);

  const SuiteDefinition& suite = definition_.suite;
  CommandLineRun commandLine(definition_, registry_, in_);
  const CLI::App* subcommand =
      app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  if (subcommand && subcommand->get_name() == "serve") {
    ScriptRunner runner(definition_.program, suite, registry_, out_, err_, ReplyForm::serving);
    runner.runLines(in_);
    return statusOf(runner);
  }
  if (!subcommand) {
    auto script = commandLine.scriptText(line);
    if (auto* refusal = std::get_if<Refusal>(&script)) {
      err_ << refusal->line << '\n';
      return refusal->status;
    }
    ScriptRunner runner(definition_.program, suite, registry_, out_, err_, replyForm(line),
                        line.scriptFile);
    runner.runScript(std::get<std::string>(script));
    return statusOf(runner);
  }
  size_t chosen = 0;
  while (definition_.commands[chosen].name != subcommand->get_name()) ++chosen;
  ScriptRunner runner(definition_.program, suite, registry_, out_, err_, replyForm(line));
  std::variant<ScriptStatement, Refusal> built = Refusal{};
  try {
    built = commandLine.buildStatement(*subcommand, definition_.commands[chosen],
                                       line.commands[chosen]);
  } catch (const std::exception& exception) {  // memory exhausted by a large parameter
    runner.replyToException(definition_.commands[chosen].className, exception.what());
    return statusOf(runner);
  }
  if (auto* refusal = std::get_if<Refusal>(&built)) {
    err_ << refusal->line << '\n';
    return refusal->status;
  }
  runner.perform(std::move(std::get<ScriptStatement>(built)));
  return statusOf(runner);
}

namespace {
const CommandLineDefinition* hostedApplication = nullptr;
}  // namespace

void setHostedApplication(const CommandLineDefinition& definition) {
  hostedApplication = &definition;
}

int applicationMain(int argc, char** argv) {
  // A reader that has gone is a failed write of the reply, told by its exit status, not a
  // signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  ScriptingHost host(*hostedApplication, CommandRegistry::shared(), std::cin, std::cout, std::cerr);
  return host.run(argc, argv);
}

}  // namespace tarn
