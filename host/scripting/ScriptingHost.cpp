#include "host/scripting/ScriptingHost.h"

#include <fcntl.h>
#include <unistd.h>
#include <CLI/CLI.hpp>
#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <csignal>
#include <iostream>

#include "host/scripting/CommandLineDescription.h"
#include "host/scripting/CommandLineStatements.h"
#include "host/scripting/RunMode.h"
#include "host/scripting/ScriptRunner.h"
#include "host/text/TerminalText.h"
#include "platform/SystemLog.h"

namespace tarn {

namespace {

ReplyForm replyForm(const CommandLine& line) {
  return line.sourceForm ? ReplyForm::source : ReplyForm::plain;
}

std::string_view subcommandName(const CLI::App& app) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  return chosen.empty() ? std::string_view() : std::string_view(chosen.front()->get_name());
}

// The first argument that no option or positional of the subcommand or the application took.
std::string firstUnexpectedArgument(const CLI::App& app) {
  for (const CLI::App* subcommand : app.get_subcommands())
    if (const std::vector<std::string> left = subcommand->remaining(); !left.empty())
      return left.front();
  const std::vector<std::string> left = app.remaining();
  return left.empty() ? std::string() : left.front();
}

// Whether the arguments parse with no error, no help and no version asked for.
bool parsedCleanly(CLI::App& app, const std::vector<const char*>& arguments) {
  try {
    app.parse(int(arguments.size()), arguments.data());
  } catch (const CLI::Error&) {
    return false;
  }
  return true;
}

}  // namespace

// Ask only once the runner's work is over. The order ranks the outcomes: a lost reply, then
// unreadable input (both 74), then the status a failed command set, and last the refusals. A
// script with two refused statements and no other failure gives 65.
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
  if (runner.failureStatus()) return *runner.failureStatus();
  return runner.refusedCount() ? exitDataError : exitSuccess;
}

int ScriptingHost::run(int argc, const char* const* argv) {
  const std::string program(definition_.program);
  const std::vector<const char*> arguments = withWordsAsOptions(argc, argv);
  // Describing every command is most of a short run's work: a command line that names one
  // subcommand is parsed with that one alone described. Whatever else it comes to (help, a usage
  // error) is had again from the whole description, so that it reads the same.
  if (const std::string_view named = soleSubcommandNamed(definition_, arguments); !named.empty()) {
    CommandLine line;
    CLI::App app("", program);
    describeCommands(app, definition_, line, named);
    if (parsedCleanly(app, arguments) && subcommandName(app) == named) return runParsed(app, line);
  }
  CommandLine line;
  CLI::App app("", program);
  describeCommands(app, definition_, line);
  try {
    app.parse(int(arguments.size()), arguments.data());
  } catch (const CLI::CallForVersion& version) {
    out_ << version.what() << '\n';
    return exitSuccess;
  } catch (const CLI::Success&) {
    // "help WORD" names a command; a word that is none gets what "PROGRAM WORD" would.
    if (helpsWithWord(argc, argv) && app.get_subcommands().empty() && app.count("FILE")) {
      err_ << program << ": " << unknownCommandText(definition_, line.scriptFile) << " (see "
           << program << " --help)\n";
      return exitUsage;
    }
    out_ << app.help();
    return exitSuccess;
  } catch (const CLI::ParseError& error) {
    std::optional<std::string> unknown = unknownCommandProblem(app, definition_, line);
    err_ << program << ": " << (unknown ? *unknown : std::string(error.what())) << " (see "
         << helpCommand(app, program) << ")\n";
    const std::string unexpected = firstUnexpectedArgument(app);
    return hinted({subcommandName(app), {}, {}, exitUsage, {}, unexpected});
  }
  return runParsed(app, line);
}

int ScriptingHost::runParsed(const CLI::App& app, const CommandLine& line) {
  const std::variant<RunMode, std::string> mode = chooseRunMode(app, definition_, line);
  if (const std::string* problem = std::get_if<std::string>(&mode)) {
    err_ << definition_.program << ": " << *problem << " (see " << definition_.program
         << " --help)\n";
    return exitUsage;
  }
  setLogMirroredToStandardError(!line.quiet);

  switch (std::get<RunMode>(mode)) {
    case RunMode::serve: return serve();
    case RunMode::script: return runScript(line);
    case RunMode::service: return definition_.service->run(line.serviceValues);
    case RunMode::command: break;
  }
  return runCommand(*app.get_subcommands().front(), line);
}

int ScriptingHost::serve() {
  ScriptRunner runner(definition_.program, definition_.suite, registry_, out_, err_,
                      ReplyForm::serving);
  runner.runLines(in_);
  return statusOf(runner);
}

int ScriptingHost::runScript(const CommandLine& line) {
  auto script = CommandLineStatements(definition_, registry_, in_).scriptText(line);
  if (auto* refusal = std::get_if<Refusal>(&script)) {
    err_ << refusal->line << '\n';
    return refusal->status;
  }
  ScriptRunner runner(definition_.program, definition_.suite, registry_, out_, err_,
                      replyForm(line), line.scriptFile);
  if (line.fail) runner.stopAtFailure();
  runner.runScript(std::get<std::string>(script));
  return hinted({"", line.scriptFile, std::get<std::string>(script), statusOf(runner)});
}

int ScriptingHost::runCommand(const CLI::App& subcommand, const CommandLine& line) {
  size_t chosen = 0;
  while (definition_.commands[chosen].name != subcommand.get_name()) ++chosen;
  const CommandLineCommand& command = definition_.commands[chosen];
  const CommandValues& values = line.commands[chosen];
  ScriptRunner runner(definition_.program, definition_.suite, registry_, out_, err_,
                      replyForm(line));
  if (line.fail) runner.stopAtFailure();
  runner.printTextAsMade();
  CommandLineStatements statements(definition_, registry_, in_);
  CommandLineOutcome outcome = {
      command.name, givenArgument(subcommand, command, values), {}, exitSuccess};
  outcome.streamed = statements.streams(command, values);
  std::variant<ScriptStatement, Refusal> built = Refusal{};
  std::variant<std::unique_ptr<StreamedInput>, Refusal> streamed = nullptr;
  try {
    built = statements.buildStatement(subcommand, command, values);
    if (std::holds_alternative<ScriptStatement>(built))
      streamed = statements.streamedParameter(subcommand, command, values, err_);
  } catch (const std::ios_base::failure& failure) {  // standard input could not be read
    err_ << definition_.program
         << ": standard input could not be read: " << failure.code().message() << '\n';
    return exitIOError;
  } catch (const std::exception& exception) {  // memory exhausted by a large parameter
    runner.replyToException(command.className, exception.what());
    return statusOf(runner);
  }
  Refusal* refusal = std::get_if<Refusal>(&built);
  if (!refusal) refusal = std::get_if<Refusal>(&streamed);
  if (refusal) {
    err_ << refusal->line << '\n';
    outcome.refusedText = statements.refusedText();
    outcome.status = refusal->status;
    return hinted(outcome);
  }
  StreamedInput* input = std::get<std::unique_ptr<StreamedInput>>(streamed).get();
  if (input) input->setBeforeWaiting([&runner] { return runner.flushReplies(); });
  runner.perform(std::move(std::get<ScriptStatement>(built)), input);
  outcome.status = statusOf(runner);
  if (input && outcome.status != exitIOError) {
    if (!input->readError().empty()) {
      err_ << definition_.program << ": " << input->what()
           << " could not be read: " << input->readError() << '\n';
      outcome.status = exitIOError;
    } else if (outcome.status == exitSuccess && input->refusedCount()) {
      outcome.status = exitDataError;
    }
  }
  return hinted(outcome);
}

int ScriptingHost::hinted(const CommandLineOutcome& outcome) {
  if (definition_.hint)
    if (std::optional<std::string> hint = definition_.hint(outcome)) err_ << *hint << '\n';
  return outcome.status;
}

namespace {
// Points at the caller's object without copying it, so the definition must live as long as the
// host runs. applicationMain dereferences it, so it has to be set by then.
const CommandLineDefinition* hostedApplication = nullptr;

// A descriptor 0-2 closed by whoever started us would be taken by the next file or socket
// opened (libcurl's, a script file), and replies or log lines would be written into it.
bool standardDescriptorsAreOpen() {
  // Goes upwards because open() gives the lowest free number: with 0 and 2 open and 1 closed, it
  // gives 1, the one wanted. Any other result means the gap was not filled.
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY) != descriptor)
      return false;
  }
  return true;
}

}  // namespace

void setHostedApplication(const CommandLineDefinition& definition) {
  hostedApplication = &definition;
}

int applicationMain(int argc, char** argv) {
  if (!standardDescriptorsAreOpen()) return exitIOError;
  // A reader that has gone is a failed write of the reply, told by its exit status, not a
  // signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The streams read and write in blocks of their own, not through C's per-character calls; the
  // log's own lines on standard error are whole lines still. This is what sync_with_stdio(false)
  // gives them, for the three streams the host uses only: that would make buffers for the wide
  // streams too, which no run uses and whose pages every start would pay for. The buffers are
  // never freed: the streams flush into them as the process exits.
  using FileBuffer = __gnu_cxx::stdio_filebuf<char>;
  std::cin.rdbuf(new FileBuffer(STDIN_FILENO, std::ios::in));
  std::cout.rdbuf(new FileBuffer(STDOUT_FILENO, std::ios::out));
  std::cerr.rdbuf(new FileBuffer(STDERR_FILENO, std::ios::out));
  // Reasons and messages quote outside text (a server's reason phrase, a statement, a reader's
  // error): its control characters reach standard error escaped, as in the log's lines. A
  // reply shows its control characters as ? on a terminal only, as ls shows a file's name, and
  // goes byte for byte into a pipe or a file.
  ControlFilter reasons(std::cerr.rdbuf(), ControlFilter::Form::escaped);
  ControlFilter shown(std::cout.rdbuf(), ControlFilter::Form::questionMarks);
  std::streambuf* const errors = std::cerr.rdbuf(&reasons);
  std::streambuf* const replies = isatty(STDOUT_FILENO) ? std::cout.rdbuf(&shown) : nullptr;
  ScriptingHost host(*hostedApplication, CommandRegistry::shared(), std::cin, std::cout, std::cerr);
  const int status = host.run(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  if (replies) std::cout.rdbuf(replies);
  std::cerr.rdbuf(errors);
  return status;
}

}  // namespace tarn
