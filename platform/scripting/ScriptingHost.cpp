/*
 * Turns a command line into one command object, performs it and prints its reply. CLI11 fills a
 * CommandLine, CommandLineRun checks the arguments and loads them into a command from the
 * registry, and replyLine formats the result. Problems found on the way travel as a Refusal, which
 * run() prints on the error stream and returns as the exit status. Once a command has been
 * performed, the status is 0 whatever it replied.
 */
#include "platform/scripting/ScriptingHost.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/SystemLog.h"
#include "platform/codec/DescriptorText.h"
#include "platform/TextEncoding.h"
#include "platform/Version.h"
#include "platform/scripting/ScriptingDefinition.h"

namespace tarn {

namespace {

constexpr const char* passwordVariable = "TARN_USER_PASSWORD";

constexpr const char* mainFooter = R"(
Each call sends one command to the application and prints its reply and a newline: a text
reply as the raw text, any other reply in AppleScript source syntax.

Examples:
  tarn make '{name:"Ann", tags:{"x", "y"}}'
  echo '{1, 2.5, missing value}' | tarn make -
  tarn read '{"name":"Ann","tags":[1,2]}'
  TARN_USER_PASSWORD=secret tarn fetch https://example.com/items.json --user-name ann

Exit status: 0 whenever the command ran (a command that fails replies with empty text and
says why in the log), 64 for a usage error, 65 for a VALUE that is not valid source syntax or
text that is not valid UTF-8. Log lines go to the system log and, unless --quiet, to
standard error.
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
  // Affects only text replies; other replies are printed in source form either way.
  bool sourceForm = false;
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

// Adds the "tarn: " prefix. The refusal for a class that is not registered is built by hand
// instead, because its prefix names the subcommand too.
Refusal refuse(int status, std::string_view text) {
  return Refusal{status, "tarn: " + std::string(text)};
}

// The parameter is unsigned so that a byte such as 0xFF prints as "0xFF" and is not widened as a
// negative number.
std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Returns nothing when the text is well-formed. The bytes "ok\xFF" given as VALUE make the line
// "tarn: VALUE is not valid UTF-8 (byte 0xFF at offset 2)".
std::optional<Refusal> checkUtf8(std::string_view text, std::string_view what) {
  // The offset is always inside the text, even for one refused for its length, so text[*bad] below
  // is in range.
  std::optional<size_t> bad = findInvalidUTF8(text);
  if (!bad) return std::nullopt;
  char offset[32];
  std::snprintf(offset, sizeof offset, "%zu", *bad);
  return refuse(exitDataError, std::string(what) + " is not valid UTF-8 (byte " +
                                   hexByte(static_cast<unsigned char>(text[*bad])) +
                                   " at offset " + offset + ")");
}

// A secret kept in a file ends at the file's end; one final line break is not part of it.
std::optional<std::string> readPasswordFile(const std::string& path, std::string& problem) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The two-byte ending is tested first; otherwise the '\r' would stay as part of the password.
  // Only one break goes: "pw\n\n" gives "pw\n".
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  return text;
}

// A text reply prints raw unless source form is asked for; it must stay one piece of text.
std::string replyLine(const ScriptResult& result, bool sourceForm) {
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (!sourceForm) return *text;
    // If no descriptor can be made from the text, the raw text is printed rather than nothing.
    if (std::optional<Descriptor> descriptor = Descriptor::text(*text))
      return descriptorText(*descriptor);
    return *text;
  }
  const Descriptor& descriptor = std::get<Descriptor>(result);
  // A text descriptor that cannot be given as UTF-8 falls through to source form, even without
  // --source.
  if (descriptor.typeCode() == descriptorType::text && !sourceForm)
    if (std::optional<std::string> text = descriptor.utf8Text()) return *text;
  return descriptorText(descriptor);
}

// Builds the command for one parsed command line. It keeps references only, so the registry and
// the input stream must outlive it.
class CommandLineRun {
 public:
  CommandLineRun(const CommandRegistry& registry, std::istream& in) : registry_(registry), in_(in) {}

  // The command built from the chosen subcommand, or why there is none.
  std::variant<std::unique_ptr<ScriptCommand>, Refusal> buildCommand(const CLI::App& subcommand,
                                                                     const CommandLine& line) {
    std::string_view name = subcommand.get_name();
    // Any name other than make or read counts as fetch, so a subcommand added in describeCommands
    // needs its own case here and in the parameter choice below.
    std::string_view className = name == "make"   ? "makeJSONFromRecord"
                                 : name == "read" ? "readJSONToRecord"
                                                  : "fetchJSONFromURL";
    // Asked before any argument is examined, so an unregistered class is refused without waiting
    // for standard input.
    if (!registry_.hasClass(className))
      return Refusal{exitUsage, "tarn " + std::string(name) + ": not built yet"};

    std::optional<Descriptor> directParameter;
    std::map<std::string, Value> arguments;
    std::optional<Refusal> refusal;
    // An omitted TEXT is replaced by "-", which argumentText takes as a request to read standard
    // input.
    if (name == "make")
      refusal = makeParameter(line.value, directParameter);
    else if (name == "read")
      refusal = textParameter(subcommand.count("TEXT") ? line.value : "-", "TEXT", directParameter);
    else
      refusal = fetchParameters(subcommand, line, directParameter, arguments);
    // Leaving here means that no command object is created for arguments that were refused.
    if (refusal) return *refusal;

    std::unique_ptr<ScriptCommand> command = registry_.makeCommand(className);
    command->setDirectParameter(std::move(directParameter));
    // The map is empty for make and read, which have only a direct parameter.
    command->setEvaluatedArguments(std::move(arguments));
    return command;
  }

 private:
  // The argument's text, or standard input for "-".
  std::string argumentText(const std::string& argument, std::string_view& what) {
    if (argument != "-") return argument;
    // Renames the source for the caller, so that a later refusal says "standard input" instead of
    // "VALUE" or "TEXT".
    what = "standard input";
    return std::string((std::istreambuf_iterator<char>(in_)), std::istreambuf_iterator<char>());
  }

  std::optional<Refusal> makeParameter(const std::string& argument,
                                       std::optional<Descriptor>& parameter) {
    std::string_view what = "VALUE";
    std::string source = argumentText(argument, what);
    // The encoding is checked before parsing, so the parser receives only well-formed UTF-8 and a
    // bad byte is reported with its offset.
    if (std::optional<Refusal> refusal = checkUtf8(source, what)) return refusal;
    std::string error;
    parameter = parseDescriptorText(source, error);
    if (!parameter)
      return refuse(exitDataError, std::string(what) + " is not valid source syntax: " + error);
    return std::nullopt;
  }

  // Checks the encoding only. Whether the text is JSON or a usable URL is left to the command, so
  // such a failure shows in the reply and not as a refusal.
  std::optional<Refusal> textParameter(const std::string& argument, std::string_view what,
                                       std::optional<Descriptor>& parameter) {
    std::string text = argumentText(argument, what);
    if (std::optional<Refusal> refusal = checkUtf8(text, what)) return refusal;
    parameter = Descriptor::text(text);
    return std::nullopt;
  }

  // Puts the URL in the direct parameter and the options in the named arguments. An option that
  // was not given leaves its key out of the map.
  std::optional<Refusal> fetchParameters(const CLI::App& fetch, const CommandLine& line,
                                         std::optional<Descriptor>& parameter,
                                         std::map<std::string, Value>& arguments) {
    if (std::optional<Refusal> refusal = textParameter(line.value, "URL", parameter))
      return refusal;
    // Checks and stores one text argument. The refusal gives the label and the offending byte,
    // never the whole value, which matters for the password.
    auto addText = [&](std::string_view key, const std::string& text,
                       std::string_view what) -> std::optional<Refusal> {
      if (std::optional<Refusal> refusal = checkUtf8(text, what)) return refusal;
      arguments.insert_or_assign(std::string(key), Value::string(text));
      return std::nullopt;
    };
    if (fetch.count("--user-name"))
      if (auto refusal = addText(argumentKey::userName, line.userName, "the user name"))
        return refusal;
    // The sources are tried in order: --user-password, then --user-password-file, then the
    // environment variable. An option on the command line therefore overrides the environment, and
    // the file is opened only when it is named.
    std::optional<std::string> password;
    if (fetch.count("--user-password")) {
      password = line.userPassword;
    } else if (fetch.count("--user-password-file")) {
      std::string problem;
      password = readPasswordFile(line.userPasswordFile, problem);
      // An unreadable file ends the run with the usage status; it does not fall back to the
      // environment variable.
      if (!password)
        return refuse(exitUsage,
                      "cannot read the password file " + line.userPasswordFile + ": " + problem);
    } else if (const char* variable = std::getenv(passwordVariable)) {
      // A variable that is set but empty still counts as a password, an empty one.
      password = variable;
    }
    // The password is passed on whether or not a user name was given.
    if (password)
      if (auto refusal = addText(argumentKey::userPassword, *password, "the password"))
        return refusal;
    if (line.cleanFeed) arguments.insert_or_assign(std::string(argumentKey::cleanFeed), Value::sharedTrue());
    return std::nullopt;
  }

  const CommandRegistry& registry_;
  std::istream& in_;
};

// Declares the options and binds them to the fields of line, which CLI11 writes during parsing;
// line must therefore stay alive and in place until parse() has returned.
void describeCommands(CLI::App& app, CommandLine& line) {
  app.description("Tarn: JSON commands for AppleScript values.");
  app.footer(mainFooter);
  app.set_version_flag("--version", "tarn " TARN_VERSION);
  app.add_flag("-q,--quiet", line.quiet,
               "Keep log lines off standard error (they still reach the system log)");
  app.add_flag("--source", line.sourceForm,
               "Print a text reply in source form too, quoted and escaped");
  // Exactly one subcommand is required, which is what lets run() take the front of the subcommand
  // list without checking.
  app.require_subcommand(1);
  // Lets a subcommand hand options it does not know to the parent, so that --quiet and --source
  // also work after the command: tarn make '{1}' --quiet.
  app.fallthrough();

  CLI::App* make = app.add_subcommand(
      "make", "Turn a record or list into pretty-printed JSON text (\"make JSON from\")");
  // VALUE, TEXT and URL all write to line.value; they cannot collide because only one subcommand
  // is accepted.
  make->add_option("VALUE", line.value, "The value in AppleScript source syntax; '-' reads it "
                                        "from standard input")
      ->required()
      ->type_name("");
  make->footer(makeFooter);

  CLI::App* read = app.add_subcommand(
      "read", "Turn JSON text into a record or list (\"read JSON from\")");
  read->add_option("TEXT", line.value, "The JSON text; '-' or none reads standard input")
      ->type_name("");
  read->footer(readFooter);

  CLI::App* fetch = app.add_subcommand(
      "fetch", "Fetch JSON over HTTP as a record or list (\"fetch JSON from\")");
  fetch->add_option("URL", line.value, "The http or https URL")->required()->type_name("");
  fetch->add_option("--user-name", line.userName, "User name for HTTP Basic authentication")
      ->type_name("NAME");
  CLI::Option* password =
      fetch->add_option("--user-password", line.userPassword, "Password for HTTP Basic "
                                                              "authentication")
          ->type_name("PASSWORD");
  CLI::Option* passwordFile = fetch->add_option("--user-password-file", line.userPasswordFile,
                                                "Read the password from FILE")
                                  ->type_name("FILE");
  // Giving both password options is a parse error, so it ends with the usage status before either
  // is used.
  password->excludes(passwordFile);
  fetch->add_flag("--clean-feed", line.cleanFeed,
                  "Strip a JSONP-style wrapper and unescape \\' before reading");
  fetch->footer(fetchFooter);
}

// CLI11 says "A subcommand is required" also for a command name it does not know.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& error) {
  // CLI11's own message is kept once a subcommand was recognized, or when the error is not about
  // something missing.
  if (!app.get_subcommands().empty() || !dynamic_cast<const CLI::RequiredError*>(&error))
    return error.what();
  if (app.remaining().empty()) return "a command is required: make, read or fetch";
  // For "tarn bake" no subcommand matched and "bake" is left over, giving "unknown command bake;
  // the commands are make, read and fetch".
  return "unknown command " + app.remaining().front() + "; the commands are make, read and fetch";
}

}  // namespace

// Help and version requests also arrive as exceptions, but go to the output stream with status 0.
// The handlers run from the most derived type to the base: CallForVersion is a Success, and
// Success is a ParseError, so another order would hide the special cases.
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
    // With a subcommand chosen, CLI11 delegates to it, so "tarn make --help" prints the help of
    // make.
    out_ << app.help();
    return exitSuccess;
  } catch (const CLI::ParseError& error) {
    err_ << "tarn: " << usageProblem(app, error) << " (see tarn --help)\n";
    return exitUsage;
  }
  // Set before the command is built and performed, so that lines logged from here on obey --quiet.
  // The setting belongs to the whole process, not to this host.
  setLogMirroredToStandardError(!line.quiet);

  CommandLineRun commandLine(registry_, in_);
  auto built = commandLine.buildCommand(*app.get_subcommands().front(), line);
  if (auto* refusal = std::get_if<Refusal>(&built)) {
    err_ << refusal->line << '\n';
    return refusal->status;
  }
  std::unique_ptr<ScriptCommand> command = std::move(std::get<std::unique_ptr<ScriptCommand>>(built));
  ScriptResult result = command->performDefaultImplementation();
  // Destroys the command before the reply is printed; the result is a separate object and stays
  // usable.
  command.reset();
  out_ << replyLine(result, line.sourceForm) << '\n';
  out_.flush();
  return exitSuccess;
}

int applicationMain(int argc, char** argv) {
  ScriptingHost host(CommandRegistry::shared(), std::cin, std::cout, std::cerr);
  return host.run(argc, argv);
}

}  // namespace tarn
