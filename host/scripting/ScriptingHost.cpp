#include "host/scripting/ScriptingHost.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/codec/DescriptorText.h"
#include "host/scripting/ScriptRunner.h"
#include "host/scripting/ScriptingDefinition.h"
#include "host/scripting/WholeInput.h"
#include "platform/SystemLog.h"
#include "platform/TextEncoding.h"
#include "platform/Version.h"

namespace tarn {

namespace {

constexpr const char* passwordVariable = "TARN_USER_PASSWORD";

constexpr const char* mainFooter = R"(
make, read and fetch each send one command to the application and print its reply and a
newline: a text reply as the raw text, any other reply in AppleScript source syntax.

A script sends many commands to one process, one at a time and in order, so that the
application's caches stay warm. Its lines are AppleScript statements in the terms of the
application's dictionary, with literal values; terms may be in any case, and -- or #
starts a comment:
  make JSON from {name:"Ann", tags:{"x", "y"}}
  read JSON from "{\"name\":\"Ann\"}"
  fetch JSON from "https://example.com/a.json" user name "ann" password "pw" with cleaning feed
-e STATEMENT gives one line of the script (repeat it for more), FILE names a script file
(one statement a line), and serve reads statements from standard input and answers each
with one line (see tarn serve --help). -e and FILE print each reply as above; --source
prints each on one line.

Examples:
  tarn make '{name:"Ann", tags:{"x", "y"}}'
  echo '{1, 2.5, missing value}' | tarn make -
  tarn read '{"name":"Ann","tags":[1,2]}'
  TARN_USER_PASSWORD=secret tarn fetch https://example.com/items.json --user-name ann
  tarn -e 'read JSON from "[1,2]"' -e 'make JSON from {a:1}'
  tarn convert.applescript
  printf 'read JSON from "[1,2]"\n' | tarn serve

Exit status: 0 whenever the commands ran (a command that fails replies with empty text and
says why in the log), 64 for a usage error, 65 for a VALUE that is not valid source syntax,
for text that is not valid UTF-8, and for a script in which a statement was refused (each
with one line on standard error naming its line and column; the others still run). Log
lines go to the system log and, unless --quiet, to standard error.
)";

constexpr const char* serveFooter = R"(
Reads AppleScript statements from standard input, one a line, and runs each as soon as its
line has arrived, one at a time, in this one process. Each statement gets exactly one line
on standard output, flushed at once:
  - its reply in AppleScript source syntax, text quoted and escaped, so that a client can
    read it back: {1, 2} or "{\n  \"a\": 1\n}" (empty text, a failed command, is "");
  - or, for a statement that is not valid, an error line that no reply begins with,
      error "line 2, column 1: expected ..., found 'reed'" number -2740
    with the same text on standard error; serving goes on with the next line.
Blank lines and comment lines get no reply. Log lines go to standard error unless -q.
Serving ends at the end of input; exit status 0, or 65 when a statement was refused.

Example:
  $ printf 'read JSON from "[1,2]"\nmake JSON from {a:1}\n' | tarn -q serve
  {1, 2}
  "{\n  \"a\": 1\n}"
)";

constexpr const char* makeFooter = R"(
VALUE is written in AppleScript source syntax: lists {1, 2}, records {name:"Ann",
|first name|:"A"}, text "a \"b\"" (escapes \" \\ \n \r \t), integers -12, reals 1.5 or
1.0E+20, true, false, missing value, null, «class abcd» and date "...". Only a record or a
list makes JSON; anything else replies with empty text. A VALUE that starts with '-' goes
after '--'.

Example:
  $ tarn make '{name:"Ann", tags:{"x", "y"}}'
  {
    "name": "Ann",
    "tags": [
      "x",
      "y"
    ]
  }
)";

constexpr const char* readFooter = R"(
The reply is printed in AppleScript source syntax; failure replies with empty text.

Example:
  $ tarn read '{"name":"Ann","tags":[1,true,null]}'
  {name:"Ann", tags:{1, true, missing value}}
)";

constexpr const char* fetchFooter = R"(
The password may also come from the environment variable TARN_USER_PASSWORD, so that it
need not stand on a command line. Credentials go only when both name and password are given
and not empty. --clean-feed strips a JSONP-style wrapper such as cb(...) before reading.

Example:
  $ tarn fetch https://example.com/items.json --user-name ann --user-password-file ~/.pw
  {items:{1, 2}}
)";

// What the command line asked for.
struct CommandLine {
  bool quiet = false;
  bool sourceForm = false;
  std::vector<std::string> statements;  // the -e lines
  std::string scriptFile;
  std::string value;  // make's VALUE, read's TEXT or fetch's URL
  std::string userName;
  std::string userPassword;
  std::string userPasswordFile;
  bool cleanFeed = false;
};

// A reason to stop before any command runs, and its one line for standard error.
struct Refusal {
  int status;
  std::string line;
};

Refusal refuse(int status, std::string_view text) {
  return Refusal{status, "tarn: " + std::string(text)};
}

std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::optional<Refusal> checkUtf8(std::string_view text, std::string_view what) {
  std::optional<size_t> bad = findInvalidUTF8(text);
  if (!bad) return std::nullopt;
  char offset[32];
  std::snprintf(offset, sizeof offset, "%zu", *bad);
  return refuse(exitDataError, std::string(what) + " is not valid UTF-8 (byte " +
                                   hexByte(static_cast<unsigned char>(text[*bad])) + " at offset " +
                                   offset + ")");
}

// A secret kept in a file ends at the file's end; one final line break is not part of it.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem) {
  std::optional<std::string> text = readWholeFile(path, problem);
  if (!text) return std::nullopt;
  if (text->ends_with("\r\n"))
    text->resize(text->size() - 2);
  else if (text->ends_with('\n'))
    text->pop_back();
  return text;
}

class CommandLineRun {
 public:
  CommandLineRun(const CommandRegistry& registry, std::istream& in)
      : registry_(registry), in_(in) {}

  // The statement that the chosen subcommand spells, or why there is none.
  std::variant<ScriptStatement, Refusal> buildStatement(const CLI::App& subcommand,
                                                        const CommandLine& line) {
    std::string_view name = subcommand.get_name();
    std::string_view className = name == "make"   ? "makeJSONFromRecord"
                                 : name == "read" ? "readJSONToRecord"
                                                  : "fetchJSONFromURL";
    if (!registry_.hasClass(className))
      return Refusal{exitUsage, "tarn " + std::string(name) + ": no command class " +
                                    std::string(className) + " is registered"};

    std::optional<Descriptor> directParameter;
    std::map<std::string, Value> arguments;
    std::optional<Refusal> refusal;
    if (name == "make")
      refusal = makeParameter(line.value, directParameter);
    else if (name == "read")
      refusal = textParameter(subcommand.count("TEXT") ? line.value : "-", "TEXT", directParameter);
    else
      refusal = fetchParameters(subcommand, line, directParameter, arguments);
    if (refusal) return *refusal;

    return ScriptStatement{findCommandDefinition(className), std::move(directParameter),
                           std::move(arguments)};
  }

  // The lines of the -e statements or of the script file, or why there are none.
  std::variant<std::string, Refusal> scriptText(const CommandLine& line) {
    std::string script;
    std::string what = "the -e script";
    if (line.statements.empty()) {
      std::string problem;
      std::optional<std::string> text = readWholeFile(line.scriptFile, problem);
      if (!text)
        return refuse(exitUsage, "cannot read the script file " + line.scriptFile + ": " + problem +
                                     " (the commands are make, read, fetch and serve)");
      script = std::move(*text);
      what = "the script file " + line.scriptFile;
    }
    for (const std::string& statement : line.statements) script += statement + "\n";
    if (std::optional<Refusal> refusal = checkUtf8(script, what)) return *refusal;
    return script;
  }

 private:
  // The argument's text, or standard input for "-".
  std::string argumentText(const std::string& argument, std::string_view& what) {
    if (argument != "-") return argument;
    what = "standard input";
    return readWholeStream(in_);
  }

  std::optional<Refusal> makeParameter(const std::string& argument,
                                       std::optional<Descriptor>& parameter) {
    std::string_view what = "VALUE";
    std::string source = argumentText(argument, what);
    if (std::optional<Refusal> refusal = checkUtf8(source, what)) return refusal;
    std::string error;
    parameter = parseDescriptorText(source, error);
    if (!parameter)
      return refuse(exitDataError, std::string(what) + " is not valid source syntax: " + error);
    return std::nullopt;
  }

  std::optional<Refusal> textParameter(const std::string& argument, std::string_view what,
                                       std::optional<Descriptor>& parameter) {
    std::string text = argumentText(argument, what);
    if (std::optional<Refusal> refusal = checkUtf8(text, what)) return refusal;
    parameter = Descriptor::text(text);
    return std::nullopt;
  }

  std::optional<Refusal> fetchParameters(const CLI::App& fetch, const CommandLine& line,
                                         std::optional<Descriptor>& parameter,
                                         std::map<std::string, Value>& arguments) {
    if (std::optional<Refusal> refusal = textParameter(line.value, "URL", parameter))
      return refusal;
    auto addText = [&](std::string_view key, const std::string& text,
                       std::string_view what) -> std::optional<Refusal> {
      if (std::optional<Refusal> refusal = checkUtf8(text, what)) return refusal;
      arguments.insert_or_assign(std::string(key), Value::string(text));
      return std::nullopt;
    };
    if (fetch.count("--user-name"))
      if (auto refusal = addText(argumentKey::userName, line.userName, "the user name"))
        return refusal;
    std::optional<std::string> password;
    if (fetch.count("--user-password")) {
      password = line.userPassword;
    } else if (fetch.count("--user-password-file")) {
      std::string problem;
      password = readPasswordFile(line.userPasswordFile, problem);
      if (!password)
        return refuse(exitUsage,
                      "cannot read the password file " + line.userPasswordFile + ": " + problem);
    } else if (const char* variable = std::getenv(passwordVariable)) {
      password = variable;
    }
    if (password)
      if (auto refusal = addText(argumentKey::userPassword, *password, "the password"))
        return refusal;
    if (line.cleanFeed)
      arguments.insert_or_assign(std::string(argumentKey::cleanFeed), Value::sharedTrue());
    return std::nullopt;
  }

  const CommandRegistry& registry_;
  std::istream& in_;
};

void describeCommands(CLI::App& app, CommandLine& line) {
  app.description("Tarn: JSON commands for AppleScript values.");
  app.footer(mainFooter);
  app.set_version_flag("--version", "tarn " TARN_VERSION);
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

  CLI::App* make = app.add_subcommand(
      "make", "Turn a record or list into pretty-printed JSON text (\"make JSON from\")");
  make->add_option("VALUE", line.value,
                   "The value in AppleScript source syntax; '-' reads it "
                   "from standard input")
      ->required()
      ->type_name("");
  make->footer(makeFooter);

  CLI::App* read =
      app.add_subcommand("read", "Turn JSON text into a record or list (\"read JSON from\")");
  read->add_option("TEXT", line.value, "The JSON text; '-' or none reads standard input")
      ->type_name("");
  read->footer(readFooter);

  CLI::App* fetch =
      app.add_subcommand("fetch", "Fetch JSON over HTTP as a record or list (\"fetch JSON from\")");
  fetch->add_option("URL", line.value, "The http or https URL")->required()->type_name("");
  fetch->add_option("--user-name", line.userName, "User name for HTTP Basic authentication")
      ->type_name("NAME");
  CLI::Option* password = fetch
                              ->add_option("--user-password", line.userPassword,
                                           "Password for HTTP Basic "
                                           "authentication")
                              ->type_name("PASSWORD");
  CLI::Option* passwordFile =
      fetch
          ->add_option("--user-password-file", line.userPasswordFile, "Read the password from FILE")
          ->type_name("FILE");
  password->excludes(passwordFile);
  fetch->add_flag("--clean-feed", line.cleanFeed,
                  "Strip a JSONP-style wrapper and unescape \\' before reading");
  fetch->footer(fetchFooter);

  CLI::App* serve = app.add_subcommand(
      "serve", "Run the statements of standard input as they arrive, one reply line each");
  serve->footer(serveFooter);
}

// Exactly one of: a command, -e statements, a script file.
std::optional<std::string> modeProblem(const CLI::App& app, const CommandLine& line) {
  bool command = !app.get_subcommands().empty();
  bool file = app.count("FILE") > 0;
  if (command && file) return "unexpected argument " + line.scriptFile;
  if (!line.statements.empty() && (command || file))
    return "-e goes with no command and no script FILE";
  if (!command && !file && line.statements.empty())
    return "a command, -e STATEMENT or a script FILE is required; the commands are make, read, "
           "fetch and serve";
  return std::nullopt;
}

ReplyForm replyForm(const CommandLine& line) {
  return line.sourceForm ? ReplyForm::source : ReplyForm::plain;
}

int statusOf(const ScriptRunner& runner) {
  return runner.refusedCount() ? exitDataError : exitSuccess;
}

}  // namespace

int ScriptingHost::run(int argc, const char* const* argv) {
  CommandLine line;
  CLI::App app("", "tarn");
  describeCommands(app, line);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& version) {
    out_ << version.what() << '\n';
    return exitSuccess;
  } catch (const CLI::Success&) {
    out_ << app.help();
    return exitSuccess;
  } catch (const CLI::ParseError& error) {
    err_ << "tarn: " << error.what() << " (see tarn --help)\n";
    return exitUsage;
  }
  if (std::optional<std::string> problem = modeProblem(app, line)) {
    err_ << "tarn: " << *problem << " (see tarn --help)\n";
    return exitUsage;
  }
  setLogMirroredToStandardError(!line.quiet);

  CommandLineRun commandLine(registry_, in_);
  const CLI::App* subcommand =
      app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  if (subcommand && subcommand->get_name() == "serve") {
    ScriptRunner runner(registry_, out_, err_, ReplyForm::serving);
    runner.runLines(in_);
    return statusOf(runner);
  }
  if (!subcommand) {
    auto script = commandLine.scriptText(line);
    if (auto* refusal = std::get_if<Refusal>(&script)) {
      err_ << refusal->line << '\n';
      return refusal->status;
    }
    ScriptRunner runner(registry_, out_, err_, replyForm(line), line.scriptFile);
    runner.runScript(std::get<std::string>(script));
    return statusOf(runner);
  }
  auto built = commandLine.buildStatement(*subcommand, line);
  if (auto* refusal = std::get_if<Refusal>(&built)) {
    err_ << refusal->line << '\n';
    return refusal->status;
  }
  ScriptRunner runner(registry_, out_, err_, replyForm(line));
  runner.perform(std::move(std::get<ScriptStatement>(built)));
  return exitSuccess;
}

int applicationMain(int argc, char** argv) {
  // The streams read and write in blocks of their own, not through C's per-character calls; the
  // log's own lines on standard error are whole lines still.
  std::ios::sync_with_stdio(false);
  ScriptingHost host(CommandRegistry::shared(), std::cin, std::cout, std::cerr);
  return host.run(argc, argv);
}

}  // namespace tarn
