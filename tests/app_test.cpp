#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "app/CommandClasses.h"
#include "JSON3/TarnJsonWriter.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"
#include "platform/SystemLog.h"
#include "platform/scripting/ScriptingDefinition.h"
#include "platform/scripting/ScriptingHost.h"

extern char** environ;

namespace tarn {
namespace {

constexpr const char* issueExample = "{a:{1, \"x\\\"y\"}, c:true, d:missing value, e:{}}";
constexpr const char* issueExampleJson =
    "{\n"
    "  \"a\": [\n"
    "    1,\n"
    "    \"x\\\"y\"\n"
    "  ],\n"
    "  \"c\": true,\n"
    "  \"d\": null,\n"
    "  \"e\": [\n"
    "  ]\n"
    "}";

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string nested(int depth) { return std::string(size_t(depth), '{') + std::string(size_t(depth), '}'); }

// The pretty JSON of lists nested `depth` deep, the innermost empty, starting at `level`.
std::string nestedJson(int depth, int level = 0) {
  std::string indent(size_t(level) * 2, ' ');
  if (depth == 1) return "[\n" + indent + "]";
  return "[\n" + indent + "  " + nestedJson(depth - 1, level + 1) + "\n" + indent + "]";
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> log;
};

constexpr const char* writerFirstUseLine = "+[TarnJsonStreamWriter initialize] NSCache supported";
constexpr const char* typeValueLine =
    "-[TarnJsonStreamWriter writeValue:] Type value passed, written as null";

// The writer logs once per process, at its first use; the in-process cases start after that.
void useWriterOnce() {
  static const bool used = [] {
    ScopedLogCapture capture;
    JSONRepresentation(Value::array({}));
    return true;
  }();
  (void)used;
}

// `tarn COMMAND ARGUMENT` through the host in this process, with the log captured.
Outcome throughHost(const char* command, const std::string& argument) {
  useWriterOnce();
  CommandRegistry registry;
  registerCommandClasses(registry);
  ScopedLogCapture capture;
  const char* argv[] = {"tarn", command, argument.c_str()};
  std::istringstream in;
  std::ostringstream out, err;
  int status = ScriptingHost(registry, in, out, err).run(3, argv);
  return {status, out.str(), err.str(), capture.lines()};
}

TEST(makeJSONFromRecord, WritesTheScriptsValueAsPrettyJsonOrLogsWhyNot) {
  struct Case {
    const char* name;
    std::string source;
    std::string reply;
    std::vector<std::string> log;
  } cases[] = {
      {"the issue's record, keys in record order", issueExample, issueExampleJson, {typeValueLine}},
      {"record", "{b:1, a:\"x\"}", "{\n  \"b\": 1,\n  \"a\": \"x\"\n}", {}},
      {"labels that need bars", "{|first name|:\"Ann\", |a\\|b|:-2.5}",
       "{\n  \"first name\": \"Ann\",\n  \"a|b\": -2.5\n}", {}},
      {"empty list", "{}", "[\n]", {}},
      {"list of scalars", "{1, 2147483648, false, null}",
       "[\n  1,\n  2147483648,\n  false,\n  null\n]", {}},
      {"32 nested lists", nested(32), nestedJson(32), {}},
      {"text", "\"just text\"", "",
       {"-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: just text"}},
      {"number", "42", "",
       {"-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: 42"}},
      {"boolean", "true", "",
       {"-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: true"}},
      {"date", "{when:date \"Monday, 1 January 2024 at 00:00:00\"}", "",
       {"-JSONRepresentation failed. Error is: JSON serialisation not supported for Date",
        "Failed to make JSON from: {when = date \"Monday, 1 January 2024 at 00:00:00\";}"}},
      {"keyword label", "{\xC2\xAB" "class pnam\xC2\xBB:1}", "",
       {"-JSONRepresentation failed. Error is: JSON object key must be string: 'pnam'",
        "Failed to make JSON from: {'pnam' = 1;}"}},
      {"33 nested lists", nested(33), "", {"-JSONRepresentation failed. Error is: Nested too deep",
        "Failed to make JSON from: " + std::string(33, '(') + std::string(33, ')')}},
      {"infinite real", "{\xC2\xAB" "data doub7FF0000000000000\xC2\xBB}", "",
       {"-JSONRepresentation failed. Error is: +Infinity is not a valid number in JSON",
        "Failed to make JSON from: (inf)"}},
      {"text the codec cannot unpack", "{\xC2\xAB" "data utxtD800\xC2\xBB}", "",
       {"Failed to make JSON from: (null)"}},
  };
  for (const Case& c : cases) {
    Outcome outcome = throughHost("make", c.source);
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.out, c.reply + "\n") << c.name;
    EXPECT_EQ(outcome.log, c.log) << c.name;
  }
}

TEST(makeJSONFromRecord, WithoutADirectParameterLogsOnlyItsOwnLine) {
  useWriterOnce();
  ScopedLogCapture capture;
  makeJSONFromRecord command;
  EXPECT_EQ(std::get<std::string>(command.performDefaultImplementation()), "");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Failed to make JSON from: (null)"});
}

TEST(makeJSONFromRecord, FetchIsNotBuiltYet) {
  CommandRegistry registry;
  registerCommandClasses(registry);
  const char* argv[] = {"tarn", "fetch", "http://127.0.0.1:1/"};
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(ScriptingHost(registry, in, out, err).run(3, argv), 64);
  EXPECT_EQ(err.str(), "tarn fetch: not built yet\n");
}

std::string nestedArrays(int depth) {
  return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

TEST(readJSONToRecord, RepliesWithTheRecordOrListOrEmptyTextAfterTheLog) {
  const std::string failed = "Failed to parse the JSON supplied by AppleScript";
  struct Case {
    std::string json;
    std::string reply;  // in source form, as the host prints a descriptor
    std::vector<std::string> log;
  } cases[] = {
      {R"({"a":[1,true,null],"b":{"c":"x"}})", R"({a:{1, true, missing value}, b:{c:"x"}})", {}},
      {"[1,2]", "{1, 2}", {}},
      {"[true,null]", "{true, missing value}", {}},
      {R"({"first name":"Ann","1":-1.5,"big":12345678901234567890})",
       R"({|first name|:"Ann", |1|:-1.5, big:1.2345678901234567E+19})", {}},
      {nestedArrays(32), nested(32), {}},
      {"[1,2", "", {"-JSONValue failed. Error is: Unexpected end of input", failed}},
      {"", "", {"-JSONValue failed. Error is: Unexpected end of input", failed}},
      {"42", "", {"-JSONValue failed. Error is: Unexpected end of input", failed}},
      {"42 ", "",
       {"-JSONValue failed. Error is: Token 'number' not expected before outer-most array or "
        "object",
        failed}},
      {nestedArrays(33), "", {"-JSONValue failed. Error is: Input depth exceeds max depth", failed}},
  };
  for (const Case& c : cases) {
    Outcome outcome = throughHost("read", c.json);
    EXPECT_EQ(outcome.status, 0) << c.json;
    EXPECT_EQ(outcome.err, "") << c.json;
    EXPECT_EQ(outcome.out, c.reply + "\n") << c.json;
    EXPECT_EQ(outcome.log, c.log) << c.json;
  }
}

TEST(readJSONToRecord, RepliesWithPackedEmptyTextOnFailure) {
  ScopedLogCapture capture;
  struct Case {
    const char* name;
    std::optional<Descriptor> parameter;
    std::vector<std::string> log;
  } cases[] = {
      {"no direct parameter", std::nullopt, {"Failed to parse the JSON supplied by AppleScript"}},
      {"text with a lone surrogate", Descriptor::text(std::u16string(u"[\xD800]")),
       {"-JSONValue failed. Error is: Input was 'nil'",
        "Failed to parse the JSON supplied by AppleScript"}},
      {"a list, not text", Descriptor::list({}),
       {"-JSONValue failed. Error is: Input was 'nil'",
        "Failed to parse the JSON supplied by AppleScript"}},
  };
  for (const Case& c : cases) {
    capture.clear();
    readJSONToRecord command;
    command.setDirectParameter(c.parameter);
    ScriptResult reply = command.performDefaultImplementation();
    ASSERT_TRUE(std::holds_alternative<Descriptor>(reply)) << c.name;
    EXPECT_EQ(std::get<Descriptor>(reply), Descriptor::text(std::u16string())) << c.name;
    EXPECT_EQ(capture.lines(), c.log) << c.name;
  }
}

// --- the macOS bundle's files -----------------------------------------------------------------

std::string code(FourCharCode value) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char(value >> shift & 0xFF);
  return text;
}

std::string escapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The sdef that states the definition in code, in the layout of app/Tarn.sdef.
std::string sdefFor(const SuiteDefinition& suite) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE dictionary SYSTEM \"file://localhost/System/Library/DTDs/sdef.dtd\">\n"
      "<dictionary title=\"Tarn Terminology\">\n";
  x += "  <suite name=\"" + escapeXml(suite.name) + "\" code=\"" + code(suite.code) +
       "\" description=\"" + escapeXml(suite.description) + "\">\n";
  for (const CommandDefinition& command : suite.commands) {
    x += "    <command name=\"" + escapeXml(command.term) + "\" code=\"" + code(command.eventClass) +
         code(command.eventId) + "\" description=\"" + escapeXml(command.description) + "\">\n";
    x += "      <cocoa class=\"" + escapeXml(command.className) + "\"/>\n";
    x += "      <direct-parameter type=\"" + escapeXml(command.directParameterType) +
         "\" description=\"" + escapeXml(command.directParameterDescription) + "\"/>\n";
    for (const ArgumentDefinition& argument : command.arguments) {
      x += "      <parameter name=\"" + escapeXml(argument.term) + "\" code=\"" + code(argument.code) +
           "\" type=\"" + escapeXml(argument.type) + "\" optional=\"yes\" description=\"" +
           escapeXml(argument.description) + "\">\n";
      x += "        <cocoa key=\"" + escapeXml(argument.key) + "\"/>\n";
      x += "      </parameter>\n";
    }
    x += "      <result type=\"" + escapeXml(command.resultType) + "\" description=\"" +
         escapeXml(command.resultDescription) + "\"/>\n";
    x += "    </command>\n";
  }
  x += "  </suite>\n</dictionary>\n";
  return x;
}

TEST(BundleFiles, TheSdefStatesTheScriptingDefinitionInCode) {
  std::string path = TARN_SOURCE_DIR "/app/Tarn.sdef";
  EXPECT_EQ(readFile(path), sdefFor(scriptingDefinition())) << path;
}

TEST(BundleFiles, TheEntitlementsAreTheSandboxAndOutgoingConnectionsOnly) {
  std::string plist = readFile(TARN_SOURCE_DIR "/app/Tarn.entitlements");
  std::regex entry("<key>([^<]*)</key>\\s*<(true|false)/>");
  std::vector<std::string> granted;
  for (auto it = std::sregex_iterator(plist.begin(), plist.end(), entry); it != std::sregex_iterator(); ++it)
    if ((*it)[2] == "true") granted.push_back((*it)[1]);
  EXPECT_EQ(granted, (std::vector<std::string>{"com.apple.security.app-sandbox",
                                               "com.apple.security.network.client"}));
  size_t keys = 0;
  for (size_t at = plist.find("<key>"); at != std::string::npos; at = plist.find("<key>", at + 1)) ++keys;
  EXPECT_EQ(keys, 2u) << "no other entries";
}

// --- the built binary -------------------------------------------------------------------------

struct Process {
  int status;
  std::string out;
  std::string err;
};

// Runs build/app/tarn with the arguments and standard input, its output kept in files.
Process runTarn(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::string base = testing::TempDir() + "tarn-e2e-" + std::to_string(getpid());
  std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  std::ofstream(inPath, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(TARN_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, TARN_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    status = WEXITSTATUS(status);
  Process result{status, readFile(outPath), readFile(errPath)};
  for (const std::string& path : {inPath, outPath, errPath}) unlink(path.c_str());
  return result;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// A mirrored log line: "YYYY-MM-DD HH:MM:SS.mmm tarn[PID:TID] MESSAGE".
std::string logMessage(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tarn\[\d+:\d+\] (.*)$)");
  std::smatch match;
  return std::regex_match(line, match, stamp) ? match[1].str() : "(not a log line) " + line;
}

TEST(TarnBinary, MakesTheIssuesRecordAndMirrorsTheLogOnStandardError) {
  Process run = runTarn({"make", issueExample});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(issueExampleJson) + "\n");
  std::vector<std::string> messages;
  for (const std::string& line : lines(run.err)) messages.push_back(logMessage(line));
  EXPECT_EQ(messages, (std::vector<std::string>{writerFirstUseLine, typeValueLine}));

  Process quiet = runTarn({"-q", "make", issueExample});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, run.out);
  EXPECT_EQ(quiet.err, "");
}

TEST(TarnBinary, RepliesWithAnEmptyLineWhenTheValueMakesNoJson) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::vector<std::string> log;
  } cases[] = {
      {{"make", "\"just text\""}, "",
       {writerFirstUseLine, "-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: just text"}},
      {{"make", "-"}, "{when:date \"Monday, 1 January 2024 at 00:00:00\"}\n",
       {writerFirstUseLine, "-JSONRepresentation failed. Error is: JSON serialisation not supported for Date",
        "Failed to make JSON from: {when = date \"Monday, 1 January 2024 at 00:00:00\";}"}},
  };
  for (const Case& c : cases) {
    Process run = runTarn(c.arguments, c.input);
    EXPECT_EQ(run.status, 0) << c.arguments[1];
    EXPECT_EQ(run.out, "\n") << c.arguments[1];
    std::vector<std::string> messages;
    for (const std::string& line : lines(run.err)) messages.push_back(logMessage(line));
    EXPECT_EQ(messages, c.log) << c.arguments[1];
  }
}

TEST(TarnBinary, RefusesBadInputWithOneLineAndNoCrash) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"make", "{a:"}, 65,
       "tarn: VALUE is not valid source syntax: expected a value at offset 3, found end of text\n"},
      {{"make", "{\"x\" 1}"}, 65,
       "tarn: VALUE is not valid source syntax: expected ',' or '}' at offset 5, found '1'\n"},
      {{"make", std::string(100000, '{')}, 65,
       "tarn: VALUE is not valid source syntax: expected at most 256 nested lists and records at "
       "offset 256, found '{'\n"},
      {{"make", "{\"\xFF\"}"}, 65, "tarn: VALUE is not valid UTF-8 (byte 0xFF at offset 2)\n"},
      {{"make"}, 64, "tarn: VALUE is required (see tarn --help)\n"},
      {{"read", "[\"\xC3\"]"}, 65, "tarn: TEXT is not valid UTF-8 (byte 0xC3 at offset 2)\n"},
  };
  for (const Case& c : cases) {
    Process run = runTarn(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[0];
    EXPECT_EQ(run.out, "") << c.arguments[0];
    EXPECT_EQ(run.err, c.err) << c.arguments[0];
  }
}

TEST(TarnBinary, ReadsJsonFromItsArgumentOrStandardInput) {
  std::string document = "{\"items\": [";
  for (int i = 0; i < 20000; ++i) document += (i ? ",\n" : "") + std::to_string(i);
  document += "], \"name\": \"caf\xC3\xA9\"}";
  std::string reply = "{items:{";
  for (int i = 0; i < 20000; ++i) reply += (i ? ", " : "") + std::to_string(i);
  reply += "}, name:\"caf\xC3\xA9\"}\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
  } cases[] = {
      {{"read", document}, ""},
      {{"read", "-"}, document},
      {{"read"}, document},
  };
  for (const Case& c : cases) {
    Process run = runTarn(c.arguments, c.input);
    EXPECT_EQ(run.status, 0) << c.arguments.size();
    EXPECT_EQ(run.out, reply) << c.arguments.size();
    EXPECT_EQ(run.err, "") << c.arguments.size();
  }
  Process failed = runTarn({"read", "[1,2"});
  EXPECT_EQ(failed.status, 0);
  EXPECT_EQ(failed.out, "\n");
  std::vector<std::string> messages;
  for (const std::string& line : lines(failed.err)) messages.push_back(logMessage(line));
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "-JSONValue failed. Error is: Unexpected end of input",
                          "Failed to parse the JSON supplied by AppleScript"}));
}

// --- many commands in one process ----------------------------------------------------------------

constexpr const char* issueServeInput = "read JSON from \"[1,2]\"\nmake JSON from {a:1}\n";
constexpr const char* issueServeOutput = "{1, 2}\n\"{\\n  \\\"a\\\": 1\\n}\"\n";

std::vector<std::string> logMessages(const std::string& err) {
  std::vector<std::string> messages;
  for (const std::string& line : lines(err))
    messages.push_back(line.starts_with("tarn: ") ? line : logMessage(line));
  return messages;
}

TEST(ResidentMode, ServeRunsTheRealCommandsAndAnswersEachWithOneLine) {
  useWriterOnce();
  CommandRegistry registry;
  registerCommandClasses(registry);
  ScopedLogCapture capture;
  const char* argv[] = {"tarn", "serve"};
  std::istringstream in(std::string(issueServeInput) +
                        "read JSON from \"[1,\"\n"
                        "make JSON from \"just text\"\n"
                        "read JSON from \"{\\\"s\\\":\\\"a\\\\nb\\\",\\\"t\\\":[true,null]}\"\n");
  std::ostringstream out, err;
  EXPECT_EQ(ScriptingHost(registry, in, out, err).run(2, argv), 0);
  // a failed command replies with empty text, in source form too
  EXPECT_EQ(out.str(), std::string(issueServeOutput) +
                           "\"\"\n"
                           "\"\"\n"
                           "{s:\"a\\nb\", t:{true, missing value}}\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "-JSONValue failed. Error is: Unexpected end of input",
                                 "Failed to parse the JSON supplied by AppleScript",
                                 "-JSONRepresentation failed. Error is: Not valid type for JSON",
                                 "Failed to make JSON from: just text"}));
}

TEST(TarnBinary, ServePrintsExactlyOneLinePerStatement) {
  Process run = runTarn({"serve"}, issueServeInput);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, issueServeOutput);
  EXPECT_EQ(logMessages(run.err), std::vector<std::string>{writerFirstUseLine});

  Process quiet = runTarn({"-q", "serve"}, issueServeInput);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, issueServeOutput);
  EXPECT_EQ(quiet.err, "");
}

TEST(TarnBinary, ABadStatementInTheMiddleIsToldAndTheOthersAreAnswered) {
  Process run = runTarn({"serve"}, "read JSON from \"[1,2]\"\nreed JSON from \"x\"\nmake JSON from {a:1}\n");
  const std::string error =
      "line 2, column 1: expected a command (make JSON from, read JSON from or fetch JSON from), "
      "found 'reed'";
  EXPECT_EQ(run.status, 65);
  EXPECT_EQ(run.out, "{1, 2}\nerror \"" + error + "\" number -2740\n\"{\\n  \\\"a\\\": 1\\n}\"\n");
  EXPECT_EQ(logMessages(run.err), (std::vector<std::string>{"tarn: " + error, writerFirstUseLine}));

  Process script = runTarn({"-q", "-e", "read JSON from \"[1,2]\"", "-e", "reed JSON from \"x\"", "-e",
                            "make JSON from {a:1}"});
  EXPECT_EQ(script.status, 65);
  EXPECT_EQ(script.out, "{1, 2}\n{\n  \"a\": 1\n}\n");
  EXPECT_EQ(script.err, "tarn: " + error + "\n");
}

TEST(TarnBinary, RunsRepeatedDashEAndScriptFilesInOneProcess) {
  std::string path = testing::TempDir() + "tarn-e2e-" + std::to_string(getpid()) + ".applescript";
  std::ofstream(path, std::ios::binary)
      << "#!/usr/bin/env tarn\n"
         "-- three commands, one writer\n"
         "make JSON from {name:\"Ann\", tags:{\"x\"}}\n"
         "read JSON from \"{\\\"first name\\\":\\\"Ann\\\"}\"\n"
         "\n"
         "Make Json From {1, missing value}   -- the writer notes the null\n";
  const std::string replies =
      "{\n  \"name\": \"Ann\",\n  \"tags\": [\n    \"x\"\n  ]\n}\n"
      "{|first name|:\"Ann\"}\n"
      "[\n  1,\n  null\n]\n";
  const std::vector<std::string> log = {writerFirstUseLine, typeValueLine};
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {"-e", {"-e", "make JSON from {name:\"Ann\", tags:{\"x\"}}", "-e",
              "read JSON from \"{\\\"first name\\\":\\\"Ann\\\"}\"", "-e", "Make Json From {1, missing value}"},
       replies},
      {"FILE", {path}, replies},
      {"FILE in source form", {"--source", path},
       "\"{\\n  \\\"name\\\": \\\"Ann\\\",\\n  \\\"tags\\\": [\\n    \\\"x\\\"\\n  ]\\n}\"\n"
       "{|first name|:\"Ann\"}\n"
       "\"[\\n  1,\\n  null\\n]\"\n"},
  };
  for (const Case& c : cases) {
    Process run = runTarn(c.arguments);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(logMessages(run.err), log) << c.name;
  }
  unlink(path.c_str());
}

TEST(TarnBinary, TheWriterInitialisesOncePerProcessForManyStatements) {
  std::string input;
  for (int i = 0; i < 50; ++i) input += "make JSON from {n:" + std::to_string(i) + "}\n";
  Process run = runTarn({"serve"}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines(run.out).size(), 50u);
  EXPECT_EQ(lines(run.out).back(), "\"{\\n  \\\"n\\\": 49\\n}\"");
  EXPECT_EQ(logMessages(run.err), std::vector<std::string>{writerFirstUseLine});
}

// tarn serve on two pipes, driven one statement at a time as a client would.
class ServingProcess {
 public:
  ServingProcess() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    char* argv[] = {const_cast<char*>(TARN_BINARY), const_cast<char*>("-q"),
                    const_cast<char*>("serve"), nullptr};
    if (posix_spawn(&pid_, TARN_BINARY, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~ServingProcess() {
    endInput();
    if (out_ >= 0) close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  void send(const std::string& statement) {
    std::string line = statement + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), ssize_t(line.size()));
  }

  // The next reply line; "(no reply)" when none comes within ten seconds.
  std::string reply() {
    while (true) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready = {out_, POLLIN, 0};
      char chunk[4096];
      ssize_t got = poll(&ready, 1, 10000) == 1 ? read(out_, chunk, sizeof chunk) : -1;
      if (got <= 0) return "(no reply)";
      buffered_.append(chunk, size_t(got));
    }
  }

  // Closes the statements' pipe and gives the exit status.
  int finish() {
    endInput();
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return status;
  }

 private:
  void endInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

TEST(TarnBinary, ServeRepliesToEachStatementBeforeTheNextArrives) {
  ServingProcess serving;
  struct Case {
    const char* statement;
    const char* reply;
  } cases[] = {
      {"read JSON from \"[1,2]\"", "{1, 2}"},
      {"make JSON from {a:1}", "\"{\\n  \\\"a\\\": 1\\n}\""},
      {"reed JSON from \"x\"",
       "error \"line 3, column 1: expected a command (make JSON from, read JSON from or fetch JSON "
       "from), found 'reed'\" number -2740"},
      {"read JSON from \"[1,\"", "\"\""},
      {"READ JSON FROM \"{\\\"ok\\\":true}\" -- still serving", "{ok:true}"},
  };
  for (const Case& c : cases) {
    serving.send(c.statement);
    EXPECT_EQ(serving.reply(), c.reply) << c.statement;
  }
  EXPECT_EQ(serving.finish(), 65);
}

TEST(TarnBinary, PrintsHelpAndVersion) {
  Process help = runTarn({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'"), std::string::npos);
  EXPECT_NE(help.out.find("tarn -e 'read JSON from \"[1,2]\"' -e 'make JSON from {a:1}'"),
            std::string::npos);
  Process serveHelp = runTarn({"serve", "--help"});
  EXPECT_EQ(serveHelp.status, 0);
  EXPECT_NE(serveHelp.out.find("$ printf 'read JSON from \"[1,2]\"\\nmake JSON from {a:1}\\n' | tarn -q serve"),
            std::string::npos) << serveHelp.out;
  Process version = runTarn({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarn " TARN_VERSION "\n");
}

}  // namespace
}  // namespace tarn
