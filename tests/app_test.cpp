/*
 * Runs the make and read commands two ways and compares replies, exit statuses, errors and log
 * lines exactly. The in-process cases go through throughHost, which builds a fresh host on string
 * streams and captures the log apart from standard error; a few call the command classes directly.
 * The TarnBinary cases start the built program as a child process, so there the log arrives on
 * standard error and logMessage reduces each line to its message before the comparison. Between
 * the two, the bundle's sdef and entitlements files are checked against the definition in code and
 * a fixed list. Most tests are tables of cases that are looped over, with a label streamed into
 * each failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
#include "host/codec/DescriptorText.h"
#include "host/scripting/ScriptingHost.h"
#include "host/text/XmlText.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"
#include "tests/TarnProcess.h"
#include "tests/WriterLog.h"

namespace tarn {
namespace {

// With the C++ escapes undone the script value is {a:{1, "x\"y"}, c:true, d:missing value, e:{}}.
// It covers a nested list, a quote inside text, a boolean, a missing value and an empty list in
// one record.
constexpr const char* issueExample = "{a:{1, \"x\\\"y\"}, c:true, d:missing value, e:{}}";
// The missing value under d comes out as null and costs one log line, typeValueLine. An empty {}
// counts as a list, not a record, so e is written as brackets with a line break between them
// rather than as braces.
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

// The innermost pair counts as a level: nested(2) is "{{}}". So nested(32) is the deepest value
// the JSON writer takes here and nested(33) the first it refuses.
std::string nested(int depth) {
  return std::string(size_t(depth), '{') + std::string(size_t(depth), '}');
}

// The pretty JSON of lists nested `depth` deep, the innermost empty, starting at `level`.
std::string nestedJson(int depth, int level = 0) {
  // The closing bracket stands at the indent of its own level and the inner list one step of two
  // spaces further in. nestedJson(2) gives "[\n  [\n  ]\n]": level 0 adds two spaces, then the
  // call for level 1 returns "[\n  ]". The depth must be at least 1, since the recursion stops at
  // exactly 1.
  std::string indent(size_t(level) * 2, ' ');
  if (depth == 1) return "[\n" + indent + "]";
  return "[\n" + indent + "  " + nestedJson(depth - 1, level + 1) + "\n" + indent + "]";
}

// What one run in this process left behind. The log is held apart from err because the capture
// takes the log lines, so err can be empty in a case that logged a failure.
struct Outcome {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> log;
};

// `tarn ARGUMENTS...` through the host in this process, with the log captured.
Outcome throughHost(const std::vector<std::string>& arguments) {
  // This has to come before the capture below opens. Otherwise the first test to run in the
  // process would find the writer's first-use line in its log, and the outcome would depend on the
  // order of the tests.
  useWriterOnce();
  CommandRegistry registry;
  registerCommandClasses(registry);
  ScopedLogCapture capture;
  // The pointers lead into the strings of `arguments`, which outlive the call to run. The count
  // goes along with the array, which is not ended by a null pointer.
  std::vector<const char*> argv = {"tarn"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  // The host's standard input is empty here; cases that need input text run the built binary
  // instead.
  std::istringstream in;
  std::ostringstream out, err;
  int status = ScriptingHost(commandLineDefinition(), registry, in, out, err)
                   .run(int(argv.size()), argv.data());
  // The lines are read while the capture is still alive, as it ends when this function returns.
  return {status, out.str(), err.str(), capture.lines()};
}

// Shorthand for the common shape of one command with one value, as in throughHost("make", "{}").
Outcome throughHost(const char* command, const std::string& argument) {
  return throughHost({command, argument});
}

// A value that makes no JSON is not an error of the command: the status stays 0, the reply is
// empty text and the log carries the reason followed by the value that failed. The depth limit is
// pinned from both sides, with 32 levels written and 33 refused.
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
  // An empty reply still prints its line break, so a failed case expects "\n" and not an empty
  // output. The log is compared whole and in order, so an extra line fails the case as a missing
  // one does.
  for (const Case& c : cases) {
    Outcome outcome = throughHost("make", c.source);
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.out, c.reply + "\n") << c.name;
    EXPECT_EQ(outcome.log, c.log) << c.name;
  }
}

// The options are given both as flags and as the with and without clauses of a statement, and both
// must lead to the same text. Sorting reaches into nested records and puts capitals first:
// {b:{z:1, y:2}, a:2, |A|:3} gives A, a, b, and inside b gives y, z.
TEST(makeJSONFromRecord, WritesCompactTextOrSortedKeysWhenAsked) {
  struct Case {
    std::vector<std::string> arguments;
    std::string reply;
  } cases[] = {
      {{"make", "--compact", "{a:{1, 2}}"}, R"({"a":[1,2]})"},
      {{"make", "--compact", "{b:1, a:{c:{}, d:\"x y\"}}"}, R"({"b":1,"a":{"c":[],"d":"x y"}})"},
      {{"make", "--sort-keys", "{b:1, a:2}"}, "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {{"make", "--sort-keys", "--compact", "{b:{z:1, y:2}, a:2, |A|:3}"},
       R"({"A":3,"a":2,"b":{"y":2,"z":1}})"},
      {{"-e", "make JSON from {b:{1, 2}, a:2} with compact output and sorted keys"},
       R"({"a":2,"b":[1,2]})"},
      {{"-e", "make JSON from {b:1, a:2} with sorted keys"}, "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {{"-e", "make JSON from {b:1, a:2} with compact output"}, R"({"b":1,"a":2})"},
      // without passes false, and false is the pretty text in the record's order
      {{"-e", "make JSON from {b:1, a:2} without compact output and sorted keys"},
       "{\n  \"b\": 1,\n  \"a\": 2\n}"},
  };
  // The last argument is the value or the whole statement, which is enough to tell the cases apart
  // in a failure message.
  for (const Case& c : cases) {
    Outcome outcome = throughHost(c.arguments);
    EXPECT_EQ(outcome.status, 0) << c.arguments.back();
    EXPECT_EQ(outcome.out, c.reply + "\n") << c.arguments.back();
  }
  // A failure is the same failure in every form.
  Outcome failed = throughHost({"make", "--compact", "\"text\""});
  // The compact form of a refused value is the same empty line, and the log lines match those of
  // the pretty form.
  EXPECT_EQ(failed.out, "\n");
  EXPECT_EQ(failed.log, (std::vector<std::string>{
                            "-JSONRepresentation failed. Error is: Not valid type for JSON",
                            "Failed to make JSON from: text"}));
}

// The command is called directly, without a host or a parameter. With no value to convert, the
// writer is not asked and its "-JSONRepresentation failed" line is absent; what remains is the
// command's own line, which shows the absent value as (null).
TEST(makeJSONFromRecord, WithoutADirectParameterLogsOnlyItsOwnLine) {
  useWriterOnce();
  ScopedLogCapture capture;
  makeJSONFromRecord command;
  // std::get throws if the reply holds another alternative of the result, so this also pins that
  // make replies with a plain string here.
  EXPECT_EQ(std::get<std::string>(command.performDefaultImplementation()), "");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Failed to make JSON from: (null)"});
}

// The JSON counterpart of nested: nestedArrays(2) is "[[]]". Reading nestedArrays(32) must give
// exactly nested(32).
std::string nestedArrays(int depth) {
  return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

TEST(readJSONToRecord, RepliesWithTheRecordOrListOrEmptyTextAfterTheLog) {
  // The command's own line, which follows the reader's reason in each refused case.
  const std::string failed = "Failed to parse the JSON supplied by AppleScript";
  struct Case {
    std::string json;
    std::string reply;  // in source form, as the host prints a descriptor
    std::vector<std::string> log;
    // Left out by the cases that succeed, which must then write nothing to standard error. The
    // number cases differ by one space: "42" may still go on and so ends too early at byte 2,
    // while "42 " is a finished number refused at byte 0 for standing outside an array or object.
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
       "at line 1, column 33 (byte 32); nesting is limited to 32 levels\n"},
      {"{\"a\":\n  [1,\n   \"é\" 2]}",
       "",
       {"-JSONValue failed. Error is: Token 'number' not expected after array value", failed},
       "at line 3, column 8 (byte 20)\n"},
      {"[1]\r\n\r\n  x",
       "",
       {"-JSONValue failed. Error is: Illegal start of token [x]", failed},
       "at line 3, column 3 (byte 9)\n"},
  };
  // Refused text still ends with status 0 and an empty line as its reply. The position goes to
  // standard error and not into the captured log, so the two are compared separately.
  for (const Case& c : cases) {
    Outcome outcome = throughHost("read", c.json);
    EXPECT_EQ(outcome.status, 0) << c.json;
    EXPECT_EQ(outcome.err, c.err) << c.json;
    EXPECT_EQ(outcome.out, c.reply + "\n") << c.json;
    EXPECT_EQ(outcome.log, c.log) << c.json;
  }
}

// Calls the command without the host to see the form of its failure reply. With no parameter the
// reader is never asked and one line is logged; with a parameter that gives no usable text, a lone
// surrogate or a list, the reader first reports its input as 'nil'.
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
    // One capture serves all the cases, so the lines of the case before must go first.
    capture.clear();
    readJSONToRecord command;
    command.setDirectParameter(c.parameter);
    ScriptResult reply = command.performDefaultImplementation();
    // The empty reply must not be held as a string, yet it must come out as an empty text
    // descriptor once replyDescriptor has turned it into one. The assertion comes first so that a
    // wrong alternative is reported as such.
    ASSERT_FALSE(std::holds_alternative<std::string>(reply)) << c.name;
    EXPECT_EQ(replyDescriptor(reply), Descriptor::text(std::u16string())) << c.name;
    EXPECT_EQ(capture.lines(), c.log) << c.name;
  }
}

// The reply that tarn prints as the codec packs it is the text of the descriptor that the codec
// packs when a caller asks for one, for every document of the corpus and for the empty reply.
TEST(readJSONToRecord, PrintsTheTextOfTheReplysDescriptorWithoutMakingIt) {
  // The refused document stands for the empty reply; the rest come from the corpus folder.
  std::vector<std::pair<std::string, std::string>> documents = {{"refused", "[1,"}};
  for (const auto& entry : std::filesystem::directory_iterator(TARN_SOURCE_DIR "/bench/corpus"))
    if (entry.path().extension() == ".json")
      documents.emplace_back(entry.path().filename(), readFile(entry.path()));
  // The refused document and at least three from the corpus. Without this check a folder with no
  // JSON files in it would let the test pass on next to nothing.
  ASSERT_GE(documents.size(), 4u);
  for (const auto& [name, json] : documents) {
    readJSONToRecord command;
    command.setDirectParameter(Descriptor::text(json));
    // The reference takes the long way, by making the whole descriptor and then its text. The run
    // through the host below must print the same bytes.
    const Descriptor reply = replyDescriptor(command.performDefaultImplementation());
    // A text reply is printed as the raw text.
    const std::string expected =
        reply.typeCode() == descriptorType::text ? *reply.utf8Text() : descriptorText(reply);
    const Outcome outcome = throughHost("read", json);
    EXPECT_EQ(outcome.status, 0) << name;
    // Compared as a plain truth value, so a mismatch reports the two sizes rather than printing
    // two whole documents.
    EXPECT_TRUE(outcome.out == expected + "\n")
        << name << ": " << outcome.out.size() << " bytes, " << expected.size() + 1 << " expected";
  }
}

// --- the macOS bundle's files -----------------------------------------------------------------

std::string code(FourCharCode value) {
  // Takes the four bytes from the highest to the lowest, as the shift binds before the mask:
  // 0x706E616D gives 'p' at shift 24, then 'n', 'a' and 'm' at shift 0.
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += char(value >> shift & 0xFF);
  return text;
}

// The sdef that states the definition in code, in the layout of app/Tarn.sdef.
std::string sdefFor(const SuiteDefinition& suite) {
  // The result is compared with the file as one string, so indentation, attribute order and line
  // breaks matter here as much as the content. A change of layout has to be made in the file and
  // here together.
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE dictionary SYSTEM \"file://localhost/System/Library/DTDs/sdef.dtd\">\n"
      "<dictionary title=\"Tarn Terminology\">\n";
  x += "  <suite name=\"" + xmlEscaped(suite.name) + "\" code=\"" + code(suite.code) +
       "\" description=\"" + xmlEscaped(suite.description) + "\">\n";
  // A variant is a command of its own, bound to the same class, without the argument it passes.
  const auto commandElement = [&](const CommandDefinition& command, std::string_view term,
                                  FourCharCode eventId, std::string_view description,
                                  std::string_view implied) {
    // A command's code is eight characters, the four of its event class followed by the four of
    // its event id. A variant keeps the class and brings its own id.
    x += "    <command name=\"" + xmlEscaped(term) + "\" code=\"" + code(command.eventClass) +
         code(eventId) + "\" description=\"" + xmlEscaped(description) + "\">\n";
    x += "      <cocoa class=\"" + xmlEscaped(command.className) + "\"/>\n";
    x += "      <direct-parameter type=\"" + xmlEscaped(command.directParameterType) +
         "\" description=\"" + xmlEscaped(command.directParameterDescription) + "\"/>\n";
    for (const ArgumentDefinition& argument : command.arguments) {
      // The variant's term already stands for this argument, so offering it again as a parameter
      // would let a script state it twice.
      if (argument.key == implied) continue;
      // Each parameter is written as optional, whatever its definition says otherwise; a required
      // one would need a change here.
      x += "      <parameter name=\"" + xmlEscaped(argument.term) + "\" code=\"" +
           code(argument.code) + "\" type=\"" + xmlEscaped(argument.type) +
           "\" optional=\"yes\" description=\"" + xmlEscaped(argument.description) + "\">\n";
      x += "        <cocoa key=\"" + xmlEscaped(argument.key) + "\"/>\n";
      x += "      </parameter>\n";
    }
    x += "      <result type=\"" + xmlEscaped(command.resultType) + "\" description=\"" +
         xmlEscaped(command.resultDescription) + "\"/>\n";
    x += "    </command>\n";
  };
  // Each command is followed at once by its variants, so the order in the definition fixes the
  // order of the elements in the file.
  for (const CommandDefinition& command : suite.commands) {
    commandElement(command, command.term, command.eventId, command.description, {});
    for (const CommandVariant& variant : command.variants)
      commandElement(command, variant.term, variant.eventId, variant.description,
                     variant.argumentKey);
  }
  x += "  </suite>\n</dictionary>\n";
  return x;
}

// Fails when either side changes alone: a new command, argument or description in the code needs
// the same change in the sdef file.
TEST(BundleFiles, TheSdefStatesTheScriptingDefinitionInCode) {
  std::string path = TARN_SOURCE_DIR "/app/Tarn.sdef";
  EXPECT_EQ(readFile(path), sdefFor(scriptingDefinition())) << path;
}

TEST(BundleFiles, TheEntitlementsAreTheSandboxAndOutgoingConnectionsOnly) {
  std::string plist = readFile(TARN_SOURCE_DIR "/app/Tarn.entitlements");
  // Matches a key followed directly by a boolean element, with white space between them allowed.
  // The first group is the key's name and the second its value.
  std::regex entry("<key>([^<]*)</key>\\s*<(true|false)/>");
  std::vector<std::string> granted;
  for (auto it = std::sregex_iterator(plist.begin(), plist.end(), entry);
       it != std::sregex_iterator(); ++it)
    if ((*it)[2] == "true") granted.push_back((*it)[1]);
  // Compared in the order of the file, so swapping the two entries fails as well.
  EXPECT_EQ(granted, (std::vector<std::string>{"com.apple.security.app-sandbox",
                                               "com.apple.security.network.client"}));
  // Counts the keys without regard to their values. This catches what the list above passes over:
  // an entry set to false, or one whose value is a string or an array and so does not match the
  // pattern.
  size_t keys = 0;
  for (size_t at = plist.find("<key>"); at != std::string::npos; at = plist.find("<key>", at + 1))
    ++keys;
  EXPECT_EQ(keys, 2u) << "no other entries";
}

// --- the built binary -------------------------------------------------------------------------

TEST(TarnBinary, MakesTheIssuesRecordAndMirrorsTheLogOnStandardError) {
  // A new process uses the writer for the first time, so its first-use line comes before the line
  // about the missing value. The in-process cases have that line out of the way and do not see it.
  Process run = runTarn({"make", issueExample});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(issueExampleJson) + "\n");
  std::vector<std::string> messages;
  for (const std::string& line : lines(run.err)) messages.push_back(logMessage(line));
  EXPECT_EQ(messages, (std::vector<std::string>{writerFirstUseLine, typeValueLine}));

  // -q takes the log lines off standard error and must leave the reply and the status untouched.
  Process quiet = runTarn({"-q", "make", issueExample});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, run.out);
  EXPECT_EQ(quiet.err, "");
}

// The same rule as in process, seen from outside: status 0 and a bare line break. The second case
// passes "-" and gives the value on standard input, where the final line break must do no harm.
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

// Input that cannot be parsed is an error, unlike a value that makes no JSON: nothing is printed,
// not even a line break. The status is 65 for bad data and 64 for wrong usage, as in sysexits.h.
// The source parser stops at 256 levels, so the run of 100000 braces is refused at column 257, the
// first brace beyond the limit.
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
  // The document is about 129,000 bytes, more than the usual 64 KiB of a Linux pipe, so standard
  // input arrives in several reads. It also has to pass as a single argument, which Linux usually
  // limits to 131,072 bytes, so there is little room to make the list longer.
  std::string document = "{\"items\": [";
  for (int i = 0; i < 20000; ++i) document += (i ? ",\n" : "") + std::to_string(i);
  document += "], \"name\": \"caf\xC3\xA9\"}";
  // The reply is built by hand with ", " between the numbers, where the document has a comma and a
  // line break. The two bytes of é must come through unchanged.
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
  // Without -q the two log lines come first and the position follows. The mark "(not a log line)"
  // shows that the position is written straight to standard error, outside the log.
  EXPECT_EQ(messages,
            (std::vector<std::string>{"-JSONValue failed. Error is: Unexpected end of input",
                                      "Failed to parse the JSON supplied by AppleScript",
                                      "(not a log line) at line 1, column 5 (byte 4)"}));
}

// Where the descriptor of fd `descriptor` of the process leads; empty while it has none.
std::string descriptorTarget(pid_t pid, int descriptor) {
  // The error is taken and dropped, so a missing descriptor or a process that has ended gives an
  // empty string instead of an exception. The polling loop below relies on that.
  std::error_code none;
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
  return std::filesystem::read_symlink(link, none).string();
}

// Output and error closed by whoever starts it: both are /dev/null while tarn serves, so that
// no socket or file it opens takes their place.
TEST(TarnBinary, OpensClosedStandardDescriptorsOnDevNull) {
  // Close-on-exec keeps the write end out of the child. If tarn held a copy, closing ours would
  // never bring its input to an end and the wait below would hang. The copy made on descriptor 0
  // by dup2 does not carry the flag and stays open.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, 1);
  posix_spawn_file_actions_addclose(&actions, 2);
  char* argv[] = {const_cast<char*>(TARN_BINARY), const_cast<char*>("serve"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TARN_BINARY, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  const std::string statement = "read JSON from \"[1]\"\n";
  ASSERT_EQ(write(input[1], statement.data(), statement.size()), ssize_t(statement.size()));
  // Serving has begun once the descriptors have their place; a tarn that never gives them one
  // fails here after a generous wait.
  for (int tries = 0; tries < 1000 && descriptorTarget(pid, 2).empty(); ++tries) usleep(10000);
  // Checked while the write end is still open, so that tarn is still serving; once it has exited,
  // its entries under /proc no longer give a target.
  EXPECT_EQ(descriptorTarget(pid, 1), "/dev/null");
  EXPECT_EQ(descriptorTarget(pid, 2), "/dev/null");
  // The end of input is what makes tarn serve stop, and it must stop with status 0.
  close(input[1]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TarnBinary, ReadsAClosedStandardInputAsEmpty) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 0);
  // The process id in the name keeps test processes that run at the same time from writing to one
  // file.
  const std::string errPath = testing::TempDir() + "tarn-closed-in-" + std::to_string(getpid());
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(TARN_BINARY), const_cast<char*>("read"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, TARN_BINARY, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  // The file is read only after the child has ended, when all its lines are in place.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(logMessages(readFile(errPath)),
            (std::vector<std::string>{"-JSONValue failed. Error is: Unexpected end of input",
                                      "Failed to parse the JSON supplied by AppleScript",
                                      "(not a log line) at line 1, column 1 (byte 0)"}));
  std::remove(errPath.c_str());
}

// The hint is one more line on standard error, after all the others; the reply, the exit
// status and the log stay as they are without it.
TEST(TarnBinary, HintsAtTheSlipsOfAFirstTry) {
  const std::string folder = testing::TempDir() + "tarn-hints-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  const std::string items = folder + "/items.json", script = folder + "/convert.applescript";
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // tarn is started. The text has three lines, which the case that runs it as a script counts on.
  std::ofstream(items) << "{\n  \"a\": [1, 2]\n}\n";
  // The misspelt word starts at column 11, after "read JSON ", and the last case expects exactly
  // that position and no hint.
  std::ofstream(script) << "read JSON frm \"[1]\"\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;      // the last lines of standard error
    // Zero means that err is the whole of standard error. The case that runs the JSON file as a
    // script sets 4: three refused statements and the hint, of which it compares the last line
    // alone.
    size_t errLines = 0;  // all of them, when more than those
    // Comes last so that most cases can leave it out; the one that gives input has to write the 0
    // for errLines before it.
    std::string input = {};
  } cases[] = {
      {{"-q", "read", items},
       0,
       "\n",
       "at line 1, column 1 (byte 0): Illegal start of token [/]\nto read the file: tarn read - "
       "< " +
           items + "\n"},
      {{"-q", "read", "[1,2"}, 0, "\n", "at line 1, column 5 (byte 4): Unexpected end of input\n"},
      {{"-q", "read", folder + "/missing.json"},
       0,
       "\n",
       "at line 1, column 1 (byte 0): Illegal start of token [/]\nTEXT is JSON, not a file's name "
       "(and there is no file " +
           folder + "/missing.json); to read a file: tarn read - < FILE\n"},
      {{"-q", "read", "nosuchfile.json"},
       0,
       "\n",
       "at line 1, column 1 (byte 0): Expected 'null' after initial 'n'\nTEXT is JSON, not a "
       "file's name (and there is no file nosuchfile.json); to read a file: tarn read - < FILE\n"},
      // words that hold no path or extension, or that are JSON's, get no hint
      {{"-q", "read", "nosuchfile"},
       0,
       "\n",
       "at line 1, column 1 (byte 0): Expected 'null' after initial 'n'\n"},
      {{"-q", "read", "1.5"}, 0, "\n", "at line 1, column 4 (byte 3): Unexpected end of input\n"},
      {{"-q", "read", nestedArrays(33)},
       0,
       "\n",
       "at line 1, column 33 (byte 32): Input depth exceeds max depth; nesting is limited to 32 "
       "levels\n"},
      {{"-q", "make", "{1, \"x\", 2}"}, 0, "[\n  1,\n  \"x\",\n  2\n]\n", ""},
      {{"-q", "make", "\"x\""}, 0, "\n", "no JSON made: Not valid type for JSON\n"},
      {{"-q", "make", nested(33)}, 0, "\n", "no JSON made: Nested too deep\n"},
      {{"-q", "make", R"({"a":1})"},
       65,
       "",
       "tarn: VALUE is not valid source syntax: line 1, column 5: expected ',' or '}', found ':'\n"
       "VALUE is AppleScript syntax: {a:1}; to turn JSON into a record use tarn read\n"},
      // JSON's habits where source syntax, a statement or fetch's options have their own
      {{"-q", "make", "-"},
       65,
       "",
       "tarn: standard input is not valid source syntax: line 2, column 6: expected ',' or '}', "
       "found ':'\nVALUE is AppleScript syntax: {a:1}; to turn JSON into a record use tarn read\n",
       0,
       "{\n  \"a\": [1, 2]\n}\n"},
      {{"-q", "make", "{a:1, b:[1,2]}"},
       65,
       "",
       "tarn: VALUE is not valid source syntax: line 1, column 9: expected a value, found '['\n"
       "VALUE is AppleScript syntax, whose lists are {1, 2}, not [1, 2]\n"},
      {{"-q", "make", "{a:\"[x]\", |it's|:1, b:'y'}"},  // text and labels are passed over
       65,
       "",
       "tarn: VALUE is not valid source syntax: line 1, column 23: expected a value, found '''\n"
       "VALUE is AppleScript syntax, whose text takes double quotes: \"x\", not 'x'\n"},
      {{"-q", "-e", "read JSON from {\"a\":1}"},
       65,
       "",
       "tarn: line 1, column 20: expected ',' or '}', found ':'\n"
       "read JSON from takes the JSON as quoted text: read JSON from \"{\\\"a\\\":1}\"\n"},
      {{"-q", "fetch", "http://127.0.0.1:9/", "-H", "X-A: 1"},
       64,
       "",
       "tarn: The following argument was not expected: -H (see tarn fetch --help)\n"
       "fetch sends a header field with --header 'NAME: VALUE' (curl's -H)\n"},
      {{"-q", "fetch", "http://127.0.0.1:9/", "--data", "{a:1}"},
       64,
       "",
       "tarn: The following argument was not expected: --data (see tarn fetch --help)\n"
       "fetch sends a body with --body VALUE, in AppleScript syntax as --body '{a:1}' (curl's "
       "--data)\n"},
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
    Process run = runTarn(c.arguments, c.input);
    EXPECT_EQ(run.status, c.status) << c.arguments.back();
    EXPECT_EQ(run.out, c.out) << c.arguments.back();
    // Comparing the end checks that the hint comes last, and the count below catches an unexpected
    // line in front of it.
    EXPECT_TRUE(run.err.ends_with(c.err)) << c.arguments.back() << ":\n" << run.err;
    EXPECT_EQ(lines(run.err).size(), c.errLines ? c.errLines : lines(c.err).size())
        << c.arguments.back() << ":\n"
        << run.err;
  }
  // Without -q the log lines come first; the hint is never one of them.
  Process logged = runTarn({"read", items});
  // Asserted, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines(logged.err).empty());
  EXPECT_EQ(lines(logged.err).back(), "to read the file: tarn read - < " + items);
  // Two log lines, the position and the hint. The position line leaves the reason to the log here,
  // while under -q it carries the reason itself.
  EXPECT_EQ(lines(logged.err).size(), 4u) << logged.err;
  std::filesystem::remove_all(folder);
}

// Where there is no session bus, tarn bus says where it looked and what to do.
TEST(TarnBinary, TellsWhereItLookedForTheSessionBus) {
  // Shared by the two cases with no address set. It closes the parenthesis that each message
  // opens. A message for an address that was given has no such advice, as the third case shows.
  const std::string dbusRunSession =
      "; where no session has a bus, as over ssh or in a container, run it under "
      "dbus-run-session, which starts one for it and its clients)\n";
  struct Case {
    std::vector<std::string> environment;  // for env(1): -u NAME or NAME=VALUE
    std::string err;
  } cases[] = {
      {{"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR"},
       "tarn: cannot connect to the session bus: No medium found (neither "
       "DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set" +
           dbusRunSession},
      {{"-u", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=/nonexistent"},
       "tarn: cannot connect to the session bus: No such file or directory "
       "(DBUS_SESSION_BUS_ADDRESS is not set and there is no bus at /nonexistent/bus" +
           dbusRunSession},
      {{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
       "tarn: cannot connect to the session bus at unix:path=/nonexistent/bus "
       "(DBUS_SESSION_BUS_ADDRESS): No such file or directory\n"},
  };
  for (const Case& c : cases) {
    // env applies the changes from left to right and then runs tarn bus, so the environment of the
    // test process itself stays as it is.
    std::vector<std::string> arguments = c.environment;
    arguments.insert(arguments.end(), {TARN_BINARY, "bus"});
    const Process run = runProgram("/usr/bin/env", arguments);
    // 69 is the status for an unavailable service in sysexits.h, distinct from the 64 and 65 of
    // wrong usage and bad input.
    EXPECT_EQ(run.status, 69) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// Runs tarn with a terminal as its standard output (a pseudo-terminal of its own) and gives what
// the terminal got; standard error goes nowhere.
std::string onATerminal(const std::vector<std::string>& arguments) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) std::abort();
  // ptsname returns a pointer to static storage, so the name is copied, and that is done before
  // the fork.
  const std::string follower = ptsname(terminal);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child leaves the session of the test, so the terminal it opens next belongs to a session
    // of its own.
    setsid();
    const int out = open(follower.c_str(), O_RDWR);
    termios settings;
    tcgetattr(out, &settings);
    cfmakeraw(&settings);  // bytes as tarn wrote them, no CR added to a line break
    tcsetattr(out, TCSANOW, &settings);
    dup2(out, 1);
    dup2(open("/dev/null", O_WRONLY), 2);
    std::vector<char*> argv = {const_cast<char*>(TARN_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(TARN_BINARY, argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test process.
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Reads until the child has closed the terminal; on Linux the read then fails with EIO, which
  // ends the loop as an end of file would. Reading comes before waitpid, since a child with much
  // to write would block on a full terminal and never exit.
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
  waitpid(pid, nullptr, 0);
  close(terminal);
  return shown;
}

// Outside text cannot act on a terminal: a reply's control characters (but tab and line break)
// show as ? there, as ls shows a file's name, and go byte for byte into a pipe or a file; every
// reason and message that quotes outside text escapes them, as the log's lines do.
TEST(TarnBinary, NoOutsideTextActsOnATerminal) {
  const std::string json = R"(["\u001b]0;title\u0007\u001b[31mred\r\u009b2J\tend"])";
  // Into a pipe the escape, the bell and U+009B go unchanged, while the carriage return and tab
  // are already \r and \t in source form. The literal is split after \x9B because the 2 that
  // follows would be read as another hex digit.
  EXPECT_EQ(runTarn({"-q", "read", json}).out,
            "{\"\x1B]0;title\x07\x1B[31mred\\r\xC2\x9B"
            "2J\\tend\"}\n");
  // One ? stands for one character: the two bytes of U+009B become a single mark, and the bell and
  // the escape after "title" become two.
  EXPECT_EQ(onATerminal({"-q", "read", json}), "{\"?]0;title??[31mred\\r?2J\\tend\"}\n");
  // The tab is written as \t by the JSON writer itself, so nothing is left for the terminal's
  // replacement to do.
  EXPECT_EQ(onATerminal({"-q", "make", "--compact", "{\"a\tb\"}"}), "[\"a\\tb\"]\n");
  // Messages are escaped even into a pipe, unlike the reply: byte 0x1B shows as \x1B, and U+009B
  // shows as its two bytes, \xC2\x9B. In the last case the stray character follows 15 characters
  // of command, 5 of quoted text and a space, hence column 22.
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"-q", "read", "\x1B[31m"},
       "at line 1, column 1 (byte 0): Illegal start of token [\\x1B]\n"},
      {{"-q", "-e", "reed JSON from \"\x1B[2J\""},
       "tarn: line 1, column 1: expected a command (make JSON from, read JSON from or fetch JSON "
       "from), found 'reed'\n"},
      {{"-q", "-e",
        "read JSON from \"[1]\" \xC2\x9B"
        "2J"},
       "tarn: line 1, column 22: expected with lines, without lines, with failure reported, "
       "without "
       "failure reported or the end of the statement, found '\\xC2\\x9B'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(runTarn(c.arguments).err, c.err) << c.err;
}

TEST(TarnBinary, PrintsHelpAndVersion) {
  Process help = runTarn({"--help"});
  EXPECT_EQ(help.status, 0);
  // Looks for one worked example in the help rather than comparing the whole text, so other
  // wording can change freely.
  EXPECT_NE(help.out.find("tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'"), std::string::npos);
  Process version = runTarn({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarn " TARN_VERSION "\n");
}

}  // namespace
}  // namespace tarn
