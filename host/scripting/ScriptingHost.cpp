#include "host/scripting/ScriptingHost.h"

#include <fcntl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>

#include "host/codec/DescriptorText.h"
#include "host/scripting/ScriptRunner.h"
#include "host/scripting/WholeInput.h"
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

// The most a file of a secret may hold: far more than any password, far less than a device
// without end (/dev/zero) would have read into memory.
constexpr size_t maximumSecretFileBytes = size_t(64) << 10;
// A script file holds at most what one line of serving may.
constexpr size_t maximumScriptFileBytes = maximumStatementLineBytes;

// A secret kept in a file ends at the file's end; one final line break is not part of it.
std::optional<std::string> readSecretFile(const std::string& path, std::string& problem) {
  std::optional<std::string> text = readWholeFile(path, problem, maximumSecretFileBytes);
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

// The positional argument as given; "-", standard input, when there is none.
std::string_view givenArgument(const CLI::App& subcommand, const CommandLineCommand& command,
                               const CommandValues& values) {
  if (!subcommand.count(std::string(command.parameter.name))) return "-";
  return values.parameter;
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
    std::string argument(givenArgument(subcommand, command, values));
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
      std::optional<std::string> text =
          readWholeFile(line.scriptFile, problem, maximumScriptFileBytes);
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
    // Standard input redirected from a file comes in one block of its size.
    return readWholeStream(in_, &in_ == &std::cin ? standardInputSize() : 0);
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
    // Making the descriptor checks the text; only text that is not UTF-8 is gone through again,
    // for where it goes wrong.
    parameter = Descriptor::text(text);
    if (parameter) return std::nullopt;
    return checkUtf8(text, what);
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

// CLI11's layout with the description column placed past the longest option of each page, the
// options shown by their value's name alone, and no blank lines beyond one before the footer.
class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    HelpFormatter sized(*this);
    sized.column_width(columnWidth(*app));
    std::string help = sized.CLI::Formatter::make_help(app, std::move(name), mode);
    while (help.ends_with("\n\n")) help.pop_back();
    return help;
  }

  std::string make_option_opts(const CLI::Option* option) const override {
    std::string opts;
    if (option->get_type_size() != 0 && !option->get_type_name().empty())
      opts += " " + option->get_type_name();
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) opts += " ...";
    if (option->get_required()) opts += " REQUIRED";
    return opts;
  }

  std::string make_footer(const CLI::App* app) const override {
    std::string footer = app->get_footer();
    footer.erase(0, footer.find_first_not_of('\n'));
    return footer.empty() ? footer : footer + "\n";
  }

 private:
  // The widest first column of the page, with room for two spaces and the indent.
  size_t columnWidth(const CLI::App& app) const {
    constexpr size_t indentAndGap = 4;
    size_t widest = 0;
    for (const CLI::Option* option : app.get_options()) {
      const std::string name =
          option->get_positional() ? option->get_name(true, false) : option->get_name(false, true);
      widest = std::max(widest, name.size() + make_option_opts(option).size());
    }
    for (const CLI::App* subcommand : app.get_subcommands({}))
      widest = std::max(widest, subcommand->get_name().size());
    return widest + indentAndGap;
  }
};

// "help [COMMAND]" as "[COMMAND] --help" and "version" as "--version", the words people try
// first; a script file of either name runs as ./help or ./version.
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
  app.formatter(std::make_shared<HelpFormatter>());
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

// "tarn read --help" for a slip among a subcommand's options, "tarn --help" for any other.
std::string helpCommand(const CLI::App& app, std::string_view program) {
  std::string command(program);
  if (!app.get_subcommands().empty()) command += " " + app.get_subcommands().front()->get_name();
  return command + " --help";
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
  if (runner.readFailed()) {
    err_ << definition_.program << ": standard input could not be read: " << runner.readError()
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
  const std::vector<const char*> arguments = withWordsAsOptions(argc, argv);
  try {
    app.parse(int(arguments.size()), arguments.data());
  } catch (const CLI::CallForVersion& version) {
    out_ << version.what() << '\n';
    return exitSuccess;
  } catch (const CLI::Success&) {
    out_ << app.help();
    return exitSuccess;
  } catch (const CLI::ParseError& error) {
    err_ << program << ": " << error.what() << " (see " << helpCommand(app, program) << ")\n";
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
    if (!line.scriptFile.empty())
      return hinted({"", line.scriptFile, std::get<std::string>(script), statusOf(runner)});
    return statusOf(runner);
  }
  size_t chosen = 0;
  while (definition_.commands[chosen].name != subcommand->get_name()) ++chosen;
  const CommandLineCommand& command = definition_.commands[chosen];
  const CommandValues& values = line.commands[chosen];
  ScriptRunner runner(definition_.program, suite, registry_, out_, err_, replyForm(line));
  std::variant<ScriptStatement, Refusal> built = Refusal{};
  try {
    built = commandLine.buildStatement(*subcommand, command, values);
  } catch (const std::ios_base::failure& failure) {  // standard input could not be read
    err_ << program << ": standard input could not be read: " << failure.code().message() << '\n';
    return exitIOError;
  } catch (const std::exception& exception) {  // memory exhausted by a large parameter
    runner.replyToException(command.className, exception.what());
    return statusOf(runner);
  }
  if (auto* refusal = std::get_if<Refusal>(&built)) {
    err_ << refusal->line << '\n';
    return hinted({command.name, givenArgument(*subcommand, command, values), {}, refusal->status});
  }
  runner.perform(std::move(std::get<ScriptStatement>(built)));
  return hinted({command.name, givenArgument(*subcommand, command, values), {}, statusOf(runner)});
}

int ScriptingHost::hinted(const CommandLineOutcome& outcome) {
  if (definition_.hint)
    if (std::optional<std::string> hint = definition_.hint(outcome)) err_ << *hint << '\n';
  return outcome.status;
}

namespace {
const CommandLineDefinition* hostedApplication = nullptr;
}  // namespace

void setHostedApplication(const CommandLineDefinition& definition) {
  hostedApplication = &definition;
}

namespace {

// A descriptor 0-2 closed by whoever started us would be taken by the next file or socket
// opened (libcurl's, a script file), and replies or log lines would be written into it.
bool standardDescriptorsAreOpen() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor)
      return false;
  }
  return true;
}

}  // namespace

int applicationMain(int argc, char** argv) {
  if (!standardDescriptorsAreOpen()) return exitIOError;
  // A reader that has gone is a failed write of the reply, told by its exit status, not a
  // signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The streams read and write in blocks of their own, not through C's per-character calls; the
  // log's own lines on standard error are whole lines still.
  std::ios::sync_with_stdio(false);
  ScriptingHost host(*hostedApplication, CommandRegistry::shared(), std::cin, std::cout, std::cerr);
  return host.run(argc, argv);
}

}  // namespace tarn
