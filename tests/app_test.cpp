#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "JSON3/TarnJsonWriter.h"
#include "app/CommandLine.h"
#include "app/LinkedCommandClasses.h"
#include "app/ScriptingDefinition.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"
#include "host/scripting/ScriptingHost.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"
#include "tests/TarnProcess.h"
#include "tests/WriterLog.h"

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

std::string nested(int depth) {
  return std::string(size_t(depth), '{') + std::string(size_t(depth), '}');
}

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

// `tarn COMMAND ARGUMENT` through the host in this process, with the log captured.
Outcome throughHost(const char* command, const std::string& argument) {
  useWriterOnce();
  CommandRegistry registry;
  registerCommandClasses(registry);
  ScopedLogCapture capture;
  const char* argv[] = {"tarn", command, argument.c_str()};
  std::istringstream in;
  std::ostringstream out, err;
  int status = ScriptingHost(commandLineDefinition(), registry, in, out, err).run(3, argv);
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
      {"labels that need bars",
       "{|first name|:\"Ann\", |a\\|b|:-2.5}",
       "{\n  \"first name\": \"Ann\",\n  \"a|b\": -2.5\n}",
       {}},
      {"empty list", "{}", "[\n]", {}},
      {"list of scalars",
       "{1, 2147483648, false, null}",
       "[\n  1,\n  2147483648,\n  false,\n  null\n]",
       {}},
      {"32 nested lists", nested(32), nestedJson(32), {}},
      {"text",
       "\"just text\"",
       "",
       {"-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: just text"}},
      {"number",
       "42",
       "",
       {"-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: 42"}},
      {"boolean",
       "true",
       "",
       {"-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: true"}},
      {"date",
       "{when:date \"Monday, 1 January 2024 at 00:00:00\"}",
       "",
       {"-JSONRepresentation failed. Error is: JSON serialisation not supported for Date",
        "Failed to make JSON from: {when = date \"Monday, 1 January 2024 at 00:00:00\";}"}},
      {"keyword label",
       "{«class pnam»:1}",
       "",
       {"-JSONRepresentation failed. Error is: JSON object key must be string: 'pnam'",
        "Failed to make JSON from: {'pnam' = 1;}"}},
      {"33 nested lists",
       nested(33),
       "",
       {"-JSONRepresentation failed. Error is: Nested too deep",
        "Failed to make JSON from: " + std::string(33, '(') + std::string(33, ')')}},
      {"infinite real",
       "{«data doub7FF0000000000000»}",
       "",
       {"-JSONRepresentation failed. Error is: +Infinity is not a valid number in JSON",
        "Failed to make JSON from: (inf)"}},
      {"text the codec cannot unpack",
       "{«data utxtD800»}",
       "",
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

std::string nestedArrays(int depth) {
  return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

TEST(readJSONToRecord, RepliesWithTheRecordOrListOrEmptyTextAfterTheLog) {
  const std::string failed = "Failed to parse the JSON supplied by AppleScript";
  struct Case {
    std::string json;
    std::string reply;  // in source form, as the host prints a descriptor
    std::vector<std::string> log;
    std::string err = {};  // where the reader refused the text
  } cases[] = {
      {R"({"a":[1,true,null],"b":{"c":"x"}})", R"({a:{1, true, missing value}, b:{c:"x"}})", {}},
      {"[1,2]", "{1, 2}", {}},
      {"[true,null]", "{true, missing value}", {}},
      {R"({"first name":"Ann","1":-1.5,"big":12345678901234567890})",
       R"({|first name|:"Ann", |1|:-1.5, big:1.2345678901234567E+19})",
       {}},
      {nestedArrays(32), nested(32), {}},
      {"[1,2",
       "",
       {"-JSONValue failed. Error is: Unexpected end of input", failed},
       "at line 1, column 5 (byte 4)\n"},
      {"",
       "",
       {"-JSONValue failed. Error is: Unexpected end of input", failed},
       "at line 1, column 1 (byte 0)\n"},
      {"42",
       "",
       {"-JSONValue failed. Error is: Unexpected end of input", failed},
       "at line 1, column 3 (byte 2)\n"},
      {"42 ",
       "",
       {"-JSONValue failed. Error is: Token 'number' not expected before outer-most array or "
        "object",
        failed},
       "at line 1, column 1 (byte 0)\n"},
      {nestedArrays(33),
       "",
       {"-JSONValue failed. Error is: Input depth exceeds max depth", failed},
       "at line 1, column 33 (byte 32)\n"},
      {"{\"a\":\n  [1,\n   \"é\" 2]}",
       "",
       {"-JSONValue failed. Error is: Token 'number' not expected after array value", failed},
       "at line 3, column 8 (byte 20)\n"},
      {"[1]\r\n\r\n  x",
       "",
       {"-JSONValue failed. Error is: Illegal start of token [x]", failed},
       "at line 3, column 3 (byte 9)\n"},
  };
  for (const Case& c : cases) {
    Outcome outcome = throughHost("read", c.json);
    EXPECT_EQ(outcome.status, 0) << c.json;
    EXPECT_EQ(outcome.err, c.err) << c.json;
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
      {"text with a lone surrogate",
       Descriptor::text(std::u16string(u"[\xD800]")),
       {"-JSONValue failed. Error is: Input was 'nil'",
        "Failed to parse the JSON supplied by AppleScript"}},
      {"a list, not text",
       Descriptor::list({}),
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
    x += "    <command name=\"" + escapeXml(command.term) + "\" code=\"" +
         code(command.eventClass) + code(command.eventId) + "\" description=\"" +
         escapeXml(command.description) + "\">\n";
    x += "      <cocoa class=\"" + escapeXml(command.className) + "\"/>\n";
    x += "      <direct-parameter type=\"" + escapeXml(command.directParameterType) +
         "\" description=\"" + escapeXml(command.directParameterDescription) + "\"/>\n";
    for (const ArgumentDefinition& argument : command.arguments) {
      x += "      <parameter name=\"" + escapeXml(argument.term) + "\" code=\"" +
           code(argument.code) + "\" type=\"" + escapeXml(argument.type) +
           "\" optional=\"yes\" description=\"" + escapeXml(argument.description) + "\">\n";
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
  for (auto it = std::sregex_iterator(plist.begin(), plist.end(), entry);
       it != std::sregex_iterator(); ++it)
    if ((*it)[2] == "true") granted.push_back((*it)[1]);
  EXPECT_EQ(granted, (std::vector<std::string>{"com.apple.security.app-sandbox",
                                               "com.apple.security.network.client"}));
  size_t keys = 0;
  for (size_t at = plist.find("<key>"); at != std::string::npos; at = plist.find("<key>", at + 1))
    ++keys;
  EXPECT_EQ(keys, 2u) << "no other entries";
}

// --- the built binary -------------------------------------------------------------------------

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
      {{"make", "\"just text\""},
       "",
       {writerFirstUseLine, "-JSONRepresentation failed. Error is: Not valid type for JSON",
        "Failed to make JSON from: just text"}},
      {{"make", "-"},
       "{when:date \"Monday, 1 January 2024 at 00:00:00\"}\n",
       {writerFirstUseLine,
        "-JSONRepresentation failed. Error is: JSON serialisation not supported for Date",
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
      {{"make", "{a:"},
       65,
       "tarn: VALUE is not valid source syntax: line 1, column 4: expected a value, found end of "
       "text\n"},
      {{"make", "{\"x\" 1}"},
       65,
       "tarn: VALUE is not valid source syntax: line 1, column 6: expected ',' or '}', found "
       "'1'\n"},
      {{"make", std::string(100000, '{')},
       65,
       "tarn: VALUE is not valid source syntax: line 1, column 257: expected at most 256 nested "
       "lists and records, found '{'\n"},
      {{"make", "{\"\xFF\"}"}, 65, "tarn: VALUE is not valid UTF-8 (byte 0xFF at offset 2)\n"},
      {{"make"}, 64, "tarn: VALUE is required (see tarn make --help)\n"},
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
  EXPECT_EQ(messages,
            (std::vector<std::string>{"-JSONValue failed. Error is: Unexpected end of input",
                                      "Failed to parse the JSON supplied by AppleScript",
                                      "(not a log line) at line 1, column 5 (byte 4)"}));
}

// The hint is one more line on standard error, after all the others; the reply, the exit
// status and the log stay as they are without it.
TEST(TarnBinary, HintsAtTheSlipsOfAFirstTry) {
  const std::string folder = testing::TempDir() + "tarn-hints-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string items = folder + "/items.json", script = folder + "/convert.applescript";
  std::ofstream(items) << "{\n  \"a\": [1, 2]\n}\n";
  std::ofstream(script) << "read JSON frm \"[1]\"\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;      // the last lines of standard error
    size_t errLines = 0;  // all of them, when more than those
  } cases[] = {
      {{"-q", "read", items},
       0,
       "\n",
       "at line 1, column 1 (byte 0)\nto read the file: tarn read - < " + items + "\n"},
      {{"-q", "read", "[1,2"}, 0, "\n", "at line 1, column 5 (byte 4)\n"},
      {{"-q", "make", R"({"a":1})"},
       65,
       "",
       "tarn: VALUE is not valid source syntax: line 1, column 5: expected ',' or '}', found ':'\n"
       "VALUE is AppleScript syntax: {a:1}; to turn JSON into a record use tarn read\n"},
      {{"-q", "make", "{a:"},
       65,
       "",
       "tarn: VALUE is not valid source syntax: line 1, column 4: expected a value, found end of "
       "text\n"},
      {{"-q", items},  // each of its three lines refused as a statement, then the hint
       65,
       "",
       items + " holds JSON, not statements; to read it: tarn read - < " + items + "\n",
       4},
      {{"-q", script},
       65,
       "",
       "tarn: " + script + ": line 1, column 11: expected 'from' (read JSON from), found 'frm'\n"},
  };
  for (const Case& c : cases) {
    Process run = runTarn(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments[1];
    EXPECT_EQ(run.out, c.out) << c.arguments[1];
    EXPECT_TRUE(run.err.ends_with(c.err)) << c.arguments[1] << ":\n" << run.err;
    EXPECT_EQ(lines(run.err).size(), c.errLines ? c.errLines : lines(c.err).size())
        << c.arguments[1] << ":\n"
        << run.err;
  }
  // Without -q the log lines come first; the hint is never one of them.
  Process logged = runTarn({"read", items});
  ASSERT_FALSE(lines(logged.err).empty());
  EXPECT_EQ(lines(logged.err).back(), "to read the file: tarn read - < " + items);
  EXPECT_EQ(lines(logged.err).size(), 4u) << logged.err;
  std::filesystem::remove_all(folder);
}

TEST(TarnBinary, PrintsHelpAndVersion) {
  Process help = runTarn({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'"), std::string::npos);
  Process version = runTarn({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarn " TARN_VERSION "\n");
}

}  // namespace
}  // namespace tarn
