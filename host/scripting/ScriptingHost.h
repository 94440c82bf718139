#pragma once
// The scripting host and the application's entry: turns a command line into command objects of
// the registered classes, performs them one at a time and prints the replies: one command, the
// statements of -e lines or a script file, or those of standard input as they arrive (serve).
// The application describes its commands and their spelling (CommandLineDefinition.h) and
// registers its classes; the host knows none of them. Its parts: CommandLineDescription.h (the
// commands described to CLI11, laid out by HelpFormatter.h), RunMode.h (which run a command
// line asks for) and CommandLineStatements.h (the statement or script it spells).
//
//   int main(int argc, char** argv) {
//     CommandRegistry::shared().registerClass<sendMail>("sendMail");
//     setHostedApplication(commandLineDefinition());
//     return applicationMain(argc, argv);
//   }
//   // mailer send ann@example.com --subject Hello     ->  the reply, exit status 0
//   // printf 'send mail to "ann@example.com"\n' | mailer serve    ->  the reply line
//
// Exit status: 0 when the commands ran, whatever their replies; 64 for a usage error (a command
// whose class is not registered, or a file that cannot be read, included); 65 for a source
// syntax parameter that is not valid, a text argument or script that is not valid UTF-8, and a
// script or serve in which a statement was refused (the others still run); 74 when a reply could
// not be written whole (standard output full, closed, a broken pipe: nothing more runs then).
// With --fail (-f), a command that ends in its failure replies with the empty reply and ends the
// run with the status it set (ScriptCommand::setFailureStatus); serve is not stopped so.
// Each refusal and a failed write write one line on standard error.
// "help [COMMAND]" and "version" are taken for --help and --version. After a command, a script or
// a usage error, the application's hint may add one line on standard error.

#include <iosfwd>

#include "host/scripting/CommandLineDefinition.h"
#include "host/scripting/CommandRegistry.h"

namespace CLI {
class App;
}

namespace tarn {

class ScriptRunner;
struct CommandLine;

inline constexpr int exitSuccess = 0;
inline constexpr int exitUsage = 64;
inline constexpr int exitDataError = 65;
inline constexpr int exitIOError = 74;

class ScriptingHost {
 public:
  ScriptingHost(const CommandLineDefinition& definition, const CommandRegistry& registry,
                std::istream& in, std::ostream& out, std::ostream& err)
      : definition_(definition), registry_(registry), in_(in), out_(out), err_(err) {}

  int run(int argc, const char* const* argv);

 private:
  // What the parsed command line asks for, run.
  int runParsed(const CLI::App& app, const CommandLine& line);
  int serve();
  int runScript(const CommandLine& line);
  int runCommand(const CLI::App& subcommand, const CommandLine& line);
  // Writes the application's hint for the outcome, if it has one; gives the outcome's status.
  int hinted(const CommandLineOutcome& outcome);
  // The exit status once the runner is done, with the line of a failed write.
  int statusOf(const ScriptRunner& runner);

  const CommandLineDefinition& definition_;
  const CommandRegistry& registry_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
};

// The application that applicationMain serves, set once before it runs.
void setHostedApplication(const CommandLineDefinition& definition);
// Runs the host on the process's own streams with the shared registry.
int applicationMain(int argc, char** argv);

}  // namespace tarn
