#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/CommandLine.h"
#include "app/ScriptingDefinition.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "host/scripting/CommandLineDescription.h"
#include "host/scripting/ScriptRunner.h"
#include "host/scripting/ScriptStatement.h"
#include "host/scripting/ScriptingHost.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"

namespace tarn {
namespace {

// What the last performed command was given; the reply it gives back.
struct Performed {
  // Goes up with each performed command and is not reset by a run, so a test that expects 1 in a
  // loop has to assign a fresh Performed between cases.
  int count = 0;
  std::optional<Descriptor> directParameter;
  // Set to true in givenParameter and put back to false only by assigning a fresh Performed, so a
  // stale true would otherwise carry over into the next case.
  bool unpacked = false;  // the parameter came as a Value, unpacked as it was parsed
  std::map<std::string, Value> arguments;
};
// Global because the host makes the command objects itself and a test has no handle on them; what
// a command saw has to outlive the command.
Performed performed;
// Read at the time a RecordingCommand is performed, so a test sets it before the run. SetUp puts
// "reply" back for the next test.
ScriptResult nextReply = std::string("reply");

// The direct parameter as a descriptor, in whichever form the host gave it: one that came
// unpacked as the codec packs its Value.
std::optional<Descriptor> givenParameter(ScriptCommand& command) {
  // A descriptor already at hand is returned as it is, and the unpacked flag stays untouched. The
  // unpacked form is asked for only when there is none, and nullopt means the command got no
  // direct parameter in either form.
  if (command.directParameter()) return command.directParameter();
  std::optional<Value> value = command.takeUnpackedDirectParameter(ValueCodec());
  if (!value) return std::nullopt;
  performed.unpacked = true;
  return ValueCodec().pack(*value);
}

// Registered in place of the real command classes: it does no JSON work and no fetching, so a test
// sees just what the host passes in and how it prints the reply.
class RecordingCommand : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override {
    ++performed.count;
    // The call also sets performed.unpacked as a side effect, so it belongs to the recording just
    // as much as the assigned descriptor does.
    performed.directParameter = givenParameter(*this);
    // Replaces the whole map, so arguments from an earlier run in the same test can't linger even
    // where the test doesn't reset performed.
    performed.arguments = evaluatedArguments();
    return nextReply;
  }
};

// What one run of the host left behind, copied out of the streams so that it stays valid after
// run() has returned.
struct HostRun {
  int status;
  std::string out;
  std::string err;
};

// Gives each test a registry with a RecordingCommand under all three class names, clean globals,
// and run(), which stands for one start of the program. Tests that need another class under a name
// register it again or build a registry of their own.
class ScriptingHostTest : public testing::Test {
 protected:
  void SetUp() override {
    performed = Performed();
    nextReply = std::string("reply");
    // A password set in the environment of whoever runs the tests would turn up as userPassword in
    // fetch's arguments, so the variable is removed before each test.
    unsetenv("TARN_USER_PASSWORD");
    for (const char* name : {"makeJSONFromRecord", "readJSONToRecord", "fetchJSONFromURL"})
      registry.registerClass<RecordingCommand>(name);
  }

  // Runs the host once as main would, with input as standard input. The arguments are taken by
  // value because the program name is put in front of them: {"read", "-"} becomes tarn read -,
  // with a count of 3.
  HostRun run(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), "tarn");
    std::vector<const char*> argv;
    // The pointers lead into the strings of arguments, so the loop goes by reference and the
    // vector must not change any more from here until the host has run.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    // A new host for each run over the fixture's registry. The streams are local, so nothing
    // reaches the real standard input or output and runs in one test can't mix their text.
    ScriptingHost host(commandLineDefinition(), registry, in, out, err);
    int status = host.run(int(argv.size()), argv.data());
    return {status, out.str(), err.str()};
  }

  // Turns an absent parameter into "(none)" so that a failed comparison prints something readable
  // instead of dereferencing an empty optional.
  std::string text(const std::optional<Descriptor>& descriptor) {
    return descriptor ? descriptorText(*descriptor) : "(none)";
  }

  CommandRegistry registry;
};

// The three commands take their parameter in different ways: make parses a value, read and fetch
// take text as it stands. The table also covers where it comes from: an argument, standard input
// through "-", or standard input when read gets no argument at all.
TEST_F(ScriptingHostTest, HandsEachCommandItsDirectParameter) {
  // make's VALUE comes unpacked: parsed straight into its Value, no descriptor made.
  struct Case {
    // A "--" lets a value start with a dash: make -- -12 gives the number -12, where -12 alone
    // could be taken for an option.
    std::vector<std::string> arguments;
    std::string input;
    // The text is what descriptorText writes, not what was typed: " { 1 ,2 } " comes back as {1,
    // 2}. For read, the line break that ends standard input is part of the text, hence [1]
    // followed by an escaped \n.
    std::string parameter;  // as source text
    bool unpacked;
  } cases[] = {
      {{"make", "{a:{1, \"x\\\"y\"}, c:true}"}, "", "{a:{1, \"x\\\"y\"}, c:true}", true},
      {{"make", " { 1 ,2 } "}, "", "{1, 2}", true},
      {{"make", "-"}, "{name:\"Ann\"}\n", "{name:\"Ann\"}", true},
      {{"make", "--", "-12"}, "", "-12", true},
      {{"read", "{\"a\":1}"}, "", "\"{\\\"a\\\":1}\"", false},
      {{"read"}, "[1]\n", "\"[1]\\n\"", false},
      {{"read", "-"}, "[2]", "\"[2]\"", false},
      {{"fetch", "http://127.0.0.1:1/x"}, "", "\"http://127.0.0.1:1/x\"", false},
  };
  for (const Case& c : cases) {
    HostRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.status, 0) << c.arguments[1] << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.arguments[0];
    // The recording command replies with the text "reply", which the host prints raw with one line
    // break after it.
    EXPECT_EQ(result.out, "reply\n") << c.arguments[0];
    EXPECT_EQ(performed.count, 1) << c.arguments[0];
    EXPECT_EQ(text(performed.directParameter), c.parameter) << c.arguments[0];
    EXPECT_EQ(performed.unpacked, c.unpacked) << c.arguments[0];
    EXPECT_TRUE(performed.arguments.empty()) << c.arguments[0];
    // The next case expects a count of 1 and, for read and fetch, unpacked false; both would fail
    // on what this case left behind.
    performed = Performed();
  }
}

// An option that was not given must leave its key out of the map, while one given as "" must keep
// the key with an empty value. The commands can then tell the two apart.
TEST_F(ScriptingHostTest, PutsTheNamedArgumentsUnderTheirKeysAndLeavesOutTheMissingOnes) {
  std::string passwordFile = testing::TempDir() + "tarn-password";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a run reads it. The line break is there on purpose: the expected password is "from
  // file" without it.
  std::ofstream(passwordFile) << "from file\n";
  struct Case {
    std::vector<std::string> arguments;
    // Null means that the variable is not set at all. When it is set it serves as a fallback:
    // --user-password "given" wins over "from env".
    const char* environmentPassword;
    // The whole map is compared, so a key that turns up without being asked for fails the case as
    // surely as a missing one.
    std::map<std::string, std::string> expected;  // key -> description; CleanFeed -> "true"
  } cases[] = {
      {{"fetch", "u"}, nullptr, {}},
      {{"fetch", "u", "--user-name", "ann"}, nullptr, {{"userName", "ann"}}},
      {{"fetch", "u", "--user-name", "ann", "--user-password", "p:w"},
       nullptr,
       {{"userName", "ann"}, {"userPassword", "p:w"}}},
      {{"fetch", "u", "--user-name", "", "--user-password", ""},
       nullptr,
       {{"userName", ""}, {"userPassword", ""}}},
      {{"fetch", "u", "--user-password-file", passwordFile},
       nullptr,
       {{"userPassword", "from file"}}},
      {{"fetch", "u"}, "from env", {{"userPassword", "from env"}}},
      {{"fetch", "u", "--user-password", "given"}, "from env", {{"userPassword", "given"}}},
      {{"fetch", "u", "--clean-feed"}, nullptr, {{"CleanFeed", "true"}}},
      {{"fetch", "--clean-feed", "u", "--user-name", "ann"},
       nullptr,
       {{"userName", "ann"}, {"CleanFeed", "true"}}},
  };
  for (const Case& c : cases) {
    // Both branches are needed, since a variable set for one case would otherwise still be there
    // for the next.
    if (c.environmentPassword)
      setenv("TARN_USER_PASSWORD", c.environmentPassword, 1);
    else
      unsetenv("TARN_USER_PASSWORD");
    HostRun result = run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> got;
    // Descriptions make values of different types comparable as text. That loses the type, since
    // text "true" would look like the boolean, so the type is checked separately below.
    for (const auto& [key, value] : performed.arguments) got[key] = value.description();
    EXPECT_EQ(got, c.expected) << c.arguments.size() << " arguments, last " << c.arguments.back();
    if (performed.arguments.count("userName")) {
      EXPECT_TRUE(performed.arguments.at("userName").isString());
    }
    // Asks for more than a true value: the flag has to arrive as the shared true object, the same
    // as a statement's "with cleaning feed" gives.
    if (performed.arguments.count("CleanFeed")) {
      EXPECT_TRUE(performed.arguments.at("CleanFeed").isSharedTrue());
    }
  }
  std::remove(passwordFile.c_str());
}

// The command is the same in each case and only its reply changes, so the table is about printing
// alone. Text goes out raw unless --source asks for source syntax; other replies take source
// syntax either way.
TEST_F(ScriptingHostTest, PrintsTextRawAndEveryOtherReplyInSourceSyntax) {
  struct Case {
    // Text may come as a string or as a text descriptor, and both must print alike. A descriptor
    // whose text is a lone surrogate has no UTF-8 form, so it is printed as «data utxtD800» even
    // without --source.
    ScriptResult reply;
    bool sourceForm;
    // One line break is added to whatever is printed: an empty text gives a single line break, and
    // a quoted text that itself ends in one shows it as \n inside the quotes, followed by the real
    // one.
    std::string printed;
  } cases[] = {
      {std::string("{\n  \"a\": 1\n}"), false, "{\n  \"a\": 1\n}\n"},
      {std::string(""), false, "\n"},
      {std::string("say \"hi\"\n"), true, "\"say \\\"hi\\\"\\n\"\n"},
      {*Descriptor::text("plain"), false, "plain\n"},
      {*Descriptor::text("plain"), true, "\"plain\"\n"},
      {Descriptor::text(u"\xD800"), false, "«data utxtD800»\n"},
      {Descriptor::userRecord(
           {{u"name", *Descriptor::text("Ann")}, {u"n", Descriptor::integer(2)}}),
       false, "{name:\"Ann\", n:2}\n"},
      {Descriptor::list({Descriptor::boolean(true), Descriptor::missingValue()}), true,
       "{true, missing value}\n"},
  };
  for (const Case& c : cases) {
    nextReply = c.reply;
    // The value is of no account here, as the recording command answers with nextReply whatever it
    // is given; {} is just the shortest valid one.
    std::vector<std::string> arguments = {"make", "{}"};
    if (c.sourceForm) arguments.push_back("--source");
    HostRun result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.printed);
  }
}

// Prints its text reply piece by piece where the host lets it, and replies with it whole
// elsewhere; notes whether it was let.
bool replyTextGiven = false;
class PiecewiseCommand : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override {
    // The printed text is the same either way, so this flag is the only sign of which path was
    // taken.
    replyTextGiven = replyText() != nullptr;
    if (!replyText()) return std::string("{\n  \"a\": 1\n}");
    // Joined together, the pieces are exactly the text returned above, so one expected output
    // serves whether the reply was streamed or returned whole.
    for (std::string_view piece : {"{\n", "  \"a\": 1", "\n}"}) replyText()->write(piece);
    // The text has already gone out, so the returned reply is empty. The expected output ends in a
    // single line break, so the host must add just one for the pieces and the empty reply
    // together.
    return std::string();
  }
};

TEST_F(ScriptingHostTest, OnlyTheOneCommandOfACommandLinePrintsItsTextReplyAsItIsMade) {
  // SetUp has already registered a RecordingCommand under this name; the later registration takes
  // its place.
  registry.registerClass<PiecewiseCommand>("makeJSONFromRecord");
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    // True only for a single command printing raw text. With --source, or when serving, the reply
    // has to be quoted and escaped, and with -e the command is one of a possible series of
    // statements.
    bool given;
    std::string printed;
  } cases[] = {
      {{"make", "{}"}, "", true, "{\n  \"a\": 1\n}\n"},
      {{"make", "{}", "--source"}, "", false, "\"{\\n  \\\"a\\\": 1\\n}\"\n"},
      {{"-e", "make JSON from {}"}, "", false, "{\n  \"a\": 1\n}\n"},
      {{"serve"}, "make JSON from {}\n", false, "\"{\\n  \\\"a\\\": 1\\n}\"\n"},
  };
  for (const Case& c : cases) {
    // Starts from the opposite of what is expected, so a run in which the command was never
    // performed can't pass on the value left by the case before.
    replyTextGiven = !c.given;
    HostRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.status, 0) << c.arguments[0];
    EXPECT_EQ(replyTextGiven, c.given) << c.arguments[0];
    EXPECT_EQ(result.out, c.printed) << c.arguments[0];
  }
}

// Bad usage ends with 64 and bad data with 65, the values sysexits.h gives to usage and data
// errors. Whatever the reason, there is a single error line, nothing on standard output, and no
// command has been performed.
TEST_F(ScriptingHostTest, RefusesBadCommandLinesWithOneLineAndNoCommand) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    // Two ways of counting appear here. Syntax errors give a column from 1, so "{a:" of three
    // characters fails at column 4, just past its end; UTF-8 errors give a byte offset from 0, so
    // a bad byte right after an opening quote is at offset 1. The nesting case allows 256 open
    // braces and refuses the one at column 257.
    std::string err;  // "" when only the status and the one-line form are checked
  } cases[] = {
      {{}, "", 64, ""},
      {{"frobnicate"}, "", 64, ""},
      // a bare word that names no file is taken for a mistyped command
      {{"raed", "[1]"},
       "",
       64,
       "tarn: unknown command raed, did you mean read? The commands are make, read, fetch, "
       "serve and bus (see tarn --help)\n"},
      {{"mkae"},
       "",
       64,
       "tarn: unknown command mkae, did you mean make? The commands are make, read, fetch, "
       "serve and bus (see tarn --help)\n"},
      {{"-q", "fech", "http://127.0.0.1/"},
       "",
       64,
       "tarn: unknown command fech, did you mean fetch? The commands are make, read, fetch, "
       "serve and bus (see tarn --help)\n"},
      {{"srve"},
       "",
       64,
       "tarn: unknown command srve, did you mean serve? The commands are make, read, fetch, "
       "serve and bus (see tarn --help)\n"},
      // a name with a path or an extension stays a script file that cannot be read
      {{"convert.applescript"},
       "",
       64,
       "tarn: cannot read the script file convert.applescript: No such file or directory (the "
       "commands are make, read, fetch, serve and bus)\n"},
      {{"make"}, "", 64, "tarn: VALUE is required (see tarn make --help)\n"},
      {{"make", "{}", "extra"}, "", 64, ""},
      {{"make", "{}", "--bogus"},
       "",
       64,
       "tarn: The following argument was not expected: --bogus (see tarn make --help)\n"},
      {{"--bogus"},
       "",
       64,
       "tarn: The following argument was not expected: --bogus (see tarn --help)\n"},
      {{"fetch"}, "", 64, "tarn: URL is required (see tarn fetch --help)\n"},
      {{"fetch", "u", "--user-password", "a", "--user-password-file", "f"}, "", 64, ""},
      {{"fetch", "u", "--user-password-file", "/nonexistent/tarn-password"},
       "",
       64,
       "tarn: cannot read the password file /nonexistent/tarn-password: No such file or "
       "directory\n"},
      {{"make", "{a:"},
       "",
       65,
       "tarn: VALUE is not valid source syntax: line 1, column 4: expected a value, found end of "
       "text\n"},
      {{"make", "{\"x\" 1}"},
       "",
       65,
       "tarn: VALUE is not valid source syntax: line 1, column 6: expected ',' or '}', found "
       "'1'\n"},
      {{"make", std::string(100000, '{')},
       "",
       65,
       "tarn: VALUE is not valid source syntax: line 1, column 257: expected at most 256 nested "
       "lists and records, found '{'\n"},
      {{"make", "-"},
       "{1,",
       65,
       "tarn: standard input is not valid source syntax: line 1, column 4: expected a value, found "
       "end "
       "of text\n"},
      {{"make", "\"\xFF\""}, "", 65, "tarn: VALUE is not valid UTF-8 (byte 0xFF at offset 1)\n"},
      {{"make", "-"},
       "{\"\xC3\"}",
       65,
       "tarn: standard input is not valid UTF-8 (byte 0xC3 at offset 2)\n"},
      {{"read", "[\"\xED\xA0\x80\"]"},
       "",
       65,
       "tarn: TEXT is not valid UTF-8 (byte 0xED at offset 2)\n"},
      {{"read"}, "\x80", 65, "tarn: standard input is not valid UTF-8 (byte 0x80 at offset 0)\n"},
      {{"fetch", "http://x/\xFE"},
       "",
       65,
       "tarn: URL is not valid UTF-8 (byte 0xFE at offset 9)\n"},
      {{"fetch", "u", "--user-name", "\xC0\xAF"},
       "",
       65,
       "tarn: the user name is not valid UTF-8 (byte 0xC0 at offset 0)\n"},
  };
  for (const Case& c : cases) {
    // Only the first 20 characters of the second argument go into the label, as one case passes a
    // value of 100000 braces.
    std::string label =
        c.arguments.empty()
            ? "(none)"
            : c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1].substr(0, 20) : "");
    HostRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.status, c.status) << label << ": " << result.err;
    EXPECT_EQ(result.out, "") << label;
    // No reset is needed between these cases: the count starts at 0 and has to stay there through
    // the whole table.
    EXPECT_EQ(performed.count, 0) << label;
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << label;
    }
    EXPECT_TRUE(result.err.starts_with("tarn: ")) << label << ": " << result.err;
    // Counting line breaks catches both a message spread over several lines, such as a usage text
    // added to it, and one without its final break.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << label << ": " << result.err;
  }
}

// The command line itself is valid here, so parsing gets through and the refusal comes from
// looking up the class. The status is still 64, and the message opens with the command's name,
// "tarn read: ", not with plain "tarn: ".
TEST_F(ScriptingHostTest, ACommandWhoseClassIsNotRegisteredIsRefused) {
  // A separate registry, because the fixture's already has all three classes. The host is
  // therefore built by hand instead of through run().
  CommandRegistry onlyMake;
  onlyMake.registerClass<RecordingCommand>("makeJSONFromRecord");
  // Pairs the word on the command line with the class it needs, as the message has to name the
  // class.
  for (auto [command, className] :
       {std::pair{"read", "readJSONToRecord"}, std::pair{"fetch", "fetchJSONFromURL"}}) {
    // One third argument serves both commands: a URL for fetch, and for read simply text that is
    // never looked at as JSON because the lookup fails first.
    std::vector<const char*> argv = {"tarn", command, "http://127.0.0.1:1/"};
    std::istringstream in("[1]");
    std::ostringstream out, err;
    int status = ScriptingHost(commandLineDefinition(), onlyMake, in, out, err)
                     .run(int(argv.size()), argv.data());
    EXPECT_EQ(status, 64) << command;
    EXPECT_EQ(err.str(), "tarn " + std::string(command) + ": no command class " + className +
                             " is registered\n");
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(performed.count, 0);
}

TEST_F(ScriptingHostTest, HelpExplainsEachCommandWithAnExampleAndVersionComesFromTheProject) {
  HostRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Looks for parts rather than the whole page, so wording and layout may change as long as the
  // commands, options, examples and exit statuses are still explained.
  for (const char* part :
       {"make", "read", "fetch", "serve", "-e STATEMENT", "FILE", "--quiet", "--source",
        "--version", "Examples:", "tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'",
        "tarn -e 'read JSON from \"[1,2]\"' -e 'make JSON from {a:1}'",
        "fetch JSON from \"https://example.com/a.json\" user name \"ann\" "
        "password \"pw\" with cleaning feed",
        "Exit status"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;

  struct Case {
    const char* command;
    const char* expected;
  } cases[] = {
      {"make", "$ tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'"},
      {"read", "$ tarn read '{\"name\":\"Ann\",\"tags\":[1,true,null]}'"},
      {"fetch", "--user-password-file"},
      {"serve", "error \"line 2, column 1: expected ..., found 'reed'\" number -2740"},
  };
  for (const Case& c : cases) {
    HostRun result = run({c.command, "--help"});
    // Asking for help is a success: it ends with 0 and, as the count below shows, performs no
    // command even though the required parameter is missing.
    EXPECT_EQ(result.status, 0) << c.command;
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << c.command << ":\n" << result.out;
    EXPECT_NE(result.out.find("Example"), std::string::npos) << c.command;
  }
  EXPECT_EQ(performed.count, 0);

  HostRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The literals are joined by the preprocessor's neighbour, adjacent-string concatenation, so
  // TARN_VERSION has to be a string literal macro for this line to compile.
  EXPECT_EQ(version.out, "tarn " TARN_VERSION "\n");
}

// The word forms are compared with the option forms instead of with fixed text, so the pages can
// change without touching this test.
TEST_F(ScriptingHostTest, HelpAndVersionAreUnderstoodAsWordsToo) {
  struct Case {
    std::vector<std::string> words, options;
  } cases[] = {
      {{"help"}, {"--help"}},
      {{"help", "read"}, {"read", "--help"}},
      {{"help", "serve"}, {"serve", "--help"}},
      {{"version"}, {"--version"}},
  };
  for (const Case& c : cases) {
    HostRun words = run(c.words), options = run(c.options);
    EXPECT_EQ(words.status, 0) << c.words.back() << ": " << words.err;
    EXPECT_EQ(words.out, options.out) << c.words.back();
    // Without this, two runs that both printed nothing would count as equal and pass.
    EXPECT_FALSE(words.out.empty()) << c.words.back();
  }
  EXPECT_EQ(performed.count, 0);
}

// The rows of a help page's lists: each name, then its description in the page's one column.
TEST_F(ScriptingHostTest, HelpPagesKeepEachListInOneColumnWithOneBlankLineBeforeTheFooter) {
  // A row is two spaces, a name, a gap of at least two spaces, and the description. Single spaces
  // may occur inside the name: in "  read TEXT   Read it" the first group is "read TEXT" and the
  // second starts at 2 + 9 + 3 = 14. A description wrapped onto a line of its own doesn't match,
  // since a name must follow the first two spaces.
  const std::regex row("  (\\S(?:.*\\S)?)  +(\\S.*)");
  // The empty string stands for the program's own page, which is asked for with --help alone.
  for (const char* command : {"", "make", "read", "fetch", "serve"}) {
    HostRun page = *command ? run({command, "--help"}) : run({"--help"});
    const std::string name = *command ? command : "tarn";
    // Three line breaks in a row mean two blank lines, so this holds for the gap before the footer
    // and everywhere else on the page.
    EXPECT_EQ(page.out.find("\n\n\n"), std::string::npos) << name << ":\n" << page.out;
    EXPECT_FALSE(page.out.ends_with("\n\n")) << name;
    std::istringstream lines(page.out);
    bool inList = false;
    // Gathers the columns of all lists on the page together, so the positionals, options and
    // subcommands have to line up with one another and not only within their own list.
    std::set<size_t> columns;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Positionals:" || line == "Options:" || line == "Subcommands:") {
        inList = true;
        continue;
      }
      // A blank line ends a list. Text after it, such as the examples, is not held to the row form
      // until another heading comes.
      if (line.empty()) inList = false;
      if (!inList) continue;
      std::smatch match;
      // An assertion that leaves the test, because position(2) below has no meaning without a
      // match.
      ASSERT_TRUE(std::regex_match(line, match, row)) << name << ": " << line;
      // The position of the second group is the offset of the description's first character in the
      // line, which is the column being compared.
      columns.insert(size_t(match.position(2)));
    }
    // Exactly one: more would mean ragged columns, and 0 would mean that no list was recognized
    // and nothing had been checked.
    EXPECT_EQ(columns.size(), 1u) << name << ":\n" << page.out;
  }
}

// What a parse of the command line gives, with every command described or only `only`: its
// error, or the subcommand chosen, what is left over and the values the host reads.
std::string parseOutcome(const std::vector<std::string>& words, std::string_view only) {
  // Goes the way a real run does: words such as help are turned into options first, then the
  // commands are described and the line is parsed. An empty only describes every command.
  std::vector<const char*> argv = {"tarn"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  const std::vector<const char*> arguments = withWordsAsOptions(int(argv.size()), argv.data());
  // The parse fills this through the options described on app. It is declared first so that it is
  // still alive when app is destroyed.
  CommandLine line;
  CLI::App app("", "tarn");
  describeCommands(app, commandLineDefinition(), line, only);
  try {
    app.parse(int(arguments.size()), arguments.data());
  } catch (const CLI::Error& error) {
    // CLI11 reports a request for help as an exception too, with exit code 0, so the page asked
    // for ends up here like an error, and name, code and text are compared in the same way.
    return error.get_name() + " " + std::to_string(error.get_exit_code()) + ": " + error.what();
  }
  std::ostringstream outcome;
  // Brackets around each word and a closing semicolon keep lists apart: the words a and "" give "
  // [a] [];", while an empty list gives just ";".
  const auto list = [&outcome](const std::vector<std::string>& words) {
    for (const std::string& word : words) outcome << " [" << word << "]";
    outcome << ";";
  };
  // Holds the subcommands found in the parse, not all that were described, so describing fewer of
  // them makes no difference to the text unless it changes the parse.
  for (const CLI::App* subcommand : app.get_subcommands()) {
    outcome << subcommand->get_name() << " leaves";
    list(subcommand->remaining());
  }
  outcome << " the host leaves";
  list(app.remaining());
  outcome << " q" << line.quiet << " f" << line.fail << " s" << line.sourceForm << " file ["
          << line.scriptFile << "] -e";
  list(line.statements);
  // What the host reads: the values of the command chosen, the service's when it is chosen.
  const CommandLineDefinition& definition = commandLineDefinition();
  const std::string chosen =
      app.get_subcommands().empty() ? "" : app.get_subcommands()[0]->get_name();
  // Values are kept by position: line.commands[i] belongs to definition.commands[i]. The loop
  // finds the chosen name in the definition and reads the entry with the same index.
  for (size_t i = 0; i < definition.commands.size(); ++i) {
    if (definition.commands[i].name != chosen) continue;
    const CommandValues& values = line.commands[i];
    outcome << " [" << values.parameter << "]";
    // Each kind of value has a mark of its own, = for text, < for a file, ? for a flag and : for
    // repeated fields, so a value stored under the wrong kind shows up as a difference even with
    // the same key.
    for (const auto& [key, text] : values.texts) outcome << " " << key << "=" << text;
    for (const auto& [key, file] : values.files) outcome << " " << key << "<" << file;
    for (const auto& [key, flag] : values.flags) outcome << " " << key << "?" << flag;
    for (const auto& [key, fields] : values.fields) {
      outcome << " " << key << ":";
      list(fields);
    }
  }
  if (chosen == definition.service->name)
    for (double value : line.serviceValues) outcome << " " << value;
  return outcome.str();
}

// Most runs name one subcommand, and only it is described to CLI11: what a command line gives,
// its errors included, is the same as with every subcommand described.
TEST(CommandLineDescription, ACommandLineNamingOneSubcommandParsesAsWithAllDescribed) {
  // Checks two things for a command line: which subcommand is picked out to be described alone,
  // and that describing it alone gives the very same outcome as describing them all.
  struct Case {
    std::vector<std::string> arguments;
    // A name counts wherever it stands, even as the text after -e. The same name twice, as in read
    // read, is still one subcommand; two different ones, as in read make, or none, as in raed,
    // leave it empty.
    std::string_view named;  // the subcommand described alone; empty: every one
  } cases[] = {
      {{"read", "[1]"}, "read"},
      {{"-q", "read", "-"}, "read"},
      {{"read"}, "read"},
      {{"read", "[1]", "extra"}, "read"},
      {{"read", "--bogus"}, "read"},
      {{"read", "--help"}, "read"},
      {{"help", "read"}, "read"},
      {{"-q", "--fail", "--source", "read", "x"}, "read"},
      {{"read", "x", "-qf"}, "read"},
      {{"read", "--quiet=false", "x"}, "read"},
      {{"read", "--", "-1"}, "read"},
      {{"read", "read"}, "read"},
      {{"read", "-e", "x"}, "read"},
      {{"convert.applescript", "read"}, "read"},
      {{"-e", "read"}, "read"},  // the statement's text, a subcommand's name
      {{"read", "--lines", "-"}, "read"},
      {{"read", "--lines=maybe", "x"}, "read"},
      {{"make", "--lines", "-", "--compact"}, "make"},
      {{"fetch", "u", "--lines", "--response", "-f"}, "fetch"},
      {{"make", "{a:1}", "--compact", "--sort-keys"}, "make"},
      {{"make"}, "make"},
      {{"make", "--compact"}, "make"},
      {{"make", "--", "-1"}, "make"},
      {{"fetch", "http://127.0.0.1/", "--user-name", "a", "--user-password", "p"}, "fetch"},
      {{"fetch", "u", "--user-password", "a", "--user-password-file", "f"}, "fetch"},
      {{"fetch", "u", "--max-size", "1M"}, "fetch"},
      {{"fetch", "u", "--max-size", "0"}, "fetch"},
      {{"fetch", "u", "--header", "A: 1", "--header", "B: 2", "--method", "POST", "--body", "{a:1}",
        "--time-limit", "30", "--clean-feed"},
       "fetch"},
      {{"fetch", "u", "-H", "X: 1"}, "fetch"},
      {{"fetch"}, "fetch"},
      {{"serve", "-q"}, "serve"},
      {{"serve", "x"}, "serve"},
      {{"serve", "--source"}, "serve"},
      {{"bus", "--workers", "0"}, "bus"},
      {{"bus", "--quiet-period", "10", "--memory-limit", "64"}, "bus"},
      {{"bus", "--workers", "many"}, "bus"},
      // another subcommand's name among the arguments: every one described
      {{"read", "make"}, ""},
      {{"read", "x", "fetch"}, ""},
      {{"serve", "bus"}, ""},
      {{"-e", "read JSON from \"[1]\""}, ""},
      {{"raed", "[1]"}, ""},
      {{"--version"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tarn"};
    for (const std::string& word : c.arguments) argv.push_back(word.c_str());
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(soleSubcommandNamed(commandLineDefinition(), argv), c.named) << shown;
    // An empty name already means that everything is described, so the comparison below would set
    // a parse against itself.
    if (c.named.empty()) continue;
    // The outcome is one string with errors, leftovers and values, so a single comparison covers
    // successful and failing command lines alike.
    EXPECT_EQ(parseOutcome(c.arguments, c.named), parseOutcome(c.arguments, {})) << shown;
  }
}

// --- statements -------------------------------------------------------------------------------

// Each argument as KEY=DESCRIPTION, in key order.
std::string argumentsText(const std::map<std::string, Value>& arguments) {
  std::string text;
  // The map is in byte order, where capitals come before small letters, so CleanFeed stands ahead
  // of userName whatever order the statement had them in.
  for (const auto& [key, value] : arguments)
    text += (text.empty() ? "" : " ") + key + "=" + value.description();
  return text;
}

// Covers what the grammar leaves free: the order of parameters, upper and lower case, blanks,
// comments and the ways to join boolean terms. Comment signs inside a text or between bars are
// part of the value.
TEST(ScriptStatement, ReadsEachCommandWithItsParametersInAnyOrderAndCase) {
  struct Case {
    std::string line;
    std::string className;
    std::string directParameter;  // as source text
    // Descriptions, not source syntax: the record {a:1} shows as {a = 1;}, and headers {} shows as
    // (). A with-list shares its sense among its terms, so "without compact output AND sorted
    // keys" makes both false, and a later without starts a new one.
    std::string arguments;        // as argumentsText gives them
  } cases[] = {
      {"make JSON from {a:1}", "makeJSONFromRecord", "{a:1}", ""},
      {"read JSON from \"[1,2]\"", "readJSONToRecord", "\"[1,2]\"", ""},
      {"fetch JSON from \"http://127.0.0.1:8080/x\" user name \"u\" password \"p\" with cleaning "
       "feed",
       "fetchJSONFromURL", "\"http://127.0.0.1:8080/x\"",
       "CleanFeed=true userName=u userPassword=p"},
      {"fetch JSON from \"u\" with cleaning feed password \"p\" user name \"n\"",
       "fetchJSONFromURL", "\"u\"", "CleanFeed=true userName=n userPassword=p"},
      // only its presence counts, so without passes it too
      {"fetch JSON from \"u\" without cleaning feed", "fetchJSONFromURL", "\"u\"",
       "CleanFeed=false"},
      {"fetch JSON from \"u\" cleaning feed true", "fetchJSONFromURL", "\"u\"", "CleanFeed=true"},
      // and it takes any value, as a bus call's option does
      {"fetch JSON from \"u\" cleaning feed \"yes\"", "fetchJSONFromURL", "\"u\"", "CleanFeed=yes"},
      {"fetch JSON from \"u\" user name \"\"", "fetchJSONFromURL", "\"u\"", "userName="},
      {"fetch JSON from \"u\" password \"a -- b\"", "fetchJSONFromURL", "\"u\"",
       "userPassword=a -- b"},
      {"fetch JSON from \"u\"", "fetchJSONFromURL", "\"u\"", ""},
      {"MAKE json FROM {a:1}", "makeJSONFromRecord", "{a:1}", ""},
      {"Fetch Json From \"u\" USER NAME \"n\" With Cleaning Feed", "fetchJSONFromURL", "\"u\"",
       "CleanFeed=true userName=n"},
      {"make JSON from {TRUE, Missing Value}", "makeJSONFromRecord", "{true, missing value}", ""},
      {"\t read   JSON\tfrom \"x\"  ", "readJSONToRecord", "\"x\"", ""},
      {"fetch JSON from\"u\"user name\"n\"", "fetchJSONFromURL", "\"u\"", "userName=n"},
      {"read JSON from \"[1]\" -- a comment", "readJSONToRecord", "\"[1]\"", ""},
      {"read JSON from \"[1]\"-- no blank needed", "readJSONToRecord", "\"[1]\"", ""},
      {"make JSON from {1}# a comment", "makeJSONFromRecord", "{1}", ""},
      {"read JSON from \"-- # kept\"", "readJSONToRecord", "\"-- # kept\"", ""},
      {"make JSON from {|a -- b|:\"#\"}", "makeJSONFromRecord", "{|a -- b|:\"#\"}", ""},
      {"make JSON from -5", "makeJSONFromRecord", "-5", ""},
      {"make JSON from missing value", "makeJSONFromRecord", "missing value", ""},
      {"make JSON from {a:{1, 2.5, \"x\\\"y\"}, b:date \"today\"}", "makeJSONFromRecord",
       "{a:{1, 2.5, \"x\\\"y\"}, b:date \"today\"}", ""},
      {"read JSON from \"caf\xC3\xA9\"", "readJSONToRecord", "\"caf\xC3\xA9\"", ""},
      // the request options: a record, text, any value and a number
      {"fetch JSON from \"u\" headers {|X-A|:\"1\"} method \"POST\" body {a:1} time limit 2.5",
       "fetchJSONFromURL", "\"u\"",
       "body={a = 1;} headers={\"X-A\" = \"1\";} method=POST timeLimit=2.5"},
      {"fetch JSON from \"u\" body \"text\" time limit 30 headers {}", "fetchJSONFromURL", "\"u\"",
       "body=text headers=() timeLimit=30"},
      // boolean terms joined as AppleScript writes them
      {"make JSON from {a:1} with compact output and sorted keys", "makeJSONFromRecord", "{a:1}",
       "compactOutput=true sortedKeys=true"},
      {"make JSON from {a:1} with sorted keys, compact output", "makeJSONFromRecord", "{a:1}",
       "compactOutput=true sortedKeys=true"},
      {"make JSON from {a:1} without compact output AND sorted keys", "makeJSONFromRecord", "{a:1}",
       "compactOutput=false sortedKeys=false"},
      {"make JSON from {a:1} with sorted keys without compact output", "makeJSONFromRecord",
       "{a:1}", "compactOutput=false sortedKeys=true"},
  };
  for (const Case& c : cases) {
    StatementError error;
    std::optional<ScriptStatement> statement =
        parseScriptStatement(scriptingDefinition(), c.line, error);
    // Leaves the test on failure, since the statement is dereferenced right below; the column and
    // message say where the parser stopped.
    ASSERT_TRUE(statement) << c.line << ": column " << error.column << ": " << error.message;
    EXPECT_EQ(statement->command->className, c.className) << c.line;
    ASSERT_TRUE(statement->directParameter) << c.line;
    EXPECT_EQ(descriptorText(*statement->directParameter), c.directParameter) << c.line;
    EXPECT_EQ(argumentsText(statement->arguments), c.arguments) << c.line;
  }
}

// The table above compares descriptions, which hide the type. Here the values themselves must be
// text, the shared true and a boolean, as a command will read them.
TEST(ScriptStatement, EvaluatesTheArgumentsAsTheCommandReadsThem) {
  StatementError error;
  std::optional<ScriptStatement> with = parseScriptStatement(
      scriptingDefinition(),
      "fetch JSON from \"u\" user name \"a long user name\" with cleaning feed", error);
  ASSERT_TRUE(with);
  EXPECT_TRUE(with->arguments.at("userName").isString());
  EXPECT_TRUE(with->arguments.at("CleanFeed").isSharedTrue());
  std::optional<ScriptStatement> without = parseScriptStatement(
      scriptingDefinition(), "fetch JSON from \"u\" without cleaning feed", error);
  ASSERT_TRUE(without);
  // "without" stores a false value under the key; it doesn't leave the key out. The lookup with
  // at() would throw if it did.
  EXPECT_TRUE(without->arguments.at("CleanFeed").isBooleanValue());
  // Compares addresses: the statement refers to the definition in the shared table and has no copy
  // of its own.
  EXPECT_EQ(with->command, findCommandDefinition("fetchJSONFromURL"));
}

// A message names what could have stood at that point and what was found, and the column marks
// where. The long lists of what was expected are built once here and completed by each case with
// what was found.
TEST(ScriptStatement, RefusesAMalformedStatementNamingTheColumnAndWhatWasExpected) {
  const std::string commands =
      "expected a command (make JSON from, read JSON from or fetch JSON from), found ";
  // Lists fetch's parameters in the order of the definition, booleans twice, with and without. A
  // parameter added to the definition changes this text as well as those of the other commands if
  // they share it.
  const std::string fetchParameters =
      "expected user name, password, with cleaning feed, without cleaning feed, headers, method, "
      "body, time limit, with lines, without lines, with response, without response, with failure "
      "reported, without failure reported or the end of the statement, found ";
  const std::string makeParameters =
      "expected with compact output, without compact output, with sorted keys, without sorted "
      "keys, with lines, without lines, with failure reported, without failure reported or the "
      "end of the statement, found ";
  const std::string readParameters =
      "expected with lines, without lines, with failure reported, without failure reported or the "
      "end of the statement, found ";
  const std::string makeBooleans =
      "expected a boolean parameter (compact output, sorted keys, lines or failure reported) after "
      "with, found ";
  // Ends just before the word, because the message repeats whether it was "with" or "without" that
  // had no boolean term after it.
  const std::string fetchBooleans =
      "expected a boolean parameter (cleaning feed, lines, response or failure reported) after ";
  struct Case {
    // Used as the label instead of the line, since one of the lines is 20 MB long.
    const char* name;
    std::string line;
    // Counts characters from 1, not bytes. In the case with é and €, the text opens at 16, the two
    // letters are 17 and 18, it closes at 19 and x stands at 21, although it is the 24th byte.
    size_t column;
    // A word found is quoted whole up to 32 characters; beyond that its first 32 are followed by
    // its length. So 33 letters r give 32 of them and "(33 bytes)", and 20 << 20 letters w give
    // "(20971520 bytes)" in an equally short message.
    std::string message;
  } cases[] = {
      {"unknown term", "reed JSON from \"x\"", 1, commands + "'reed'"},
      {"unknown term after blanks", "   frobnicate", 4, commands + "'frobnicate'"},
      {"no blank between words", "makeJSON from {}", 1, commands + "'makeJSON'"},
      {"not a word", "{a:1}", 1, commands + "'{'"},
      {"a word of the term wrong", "make JSON frm {}", 11,
       "expected 'from' (make JSON from), found 'frm'"},
      {"a word of the term missing", "read JSON \"x\"", 11,
       "expected 'from' (read JSON from), found '\"'"},
      {"the term cut short", "fetch JSON", 11,
       "expected 'from' (fetch JSON from), found end of text"},
      {"missing direct parameter", "read JSON from", 15,
       "expected text for the direct parameter, found end of text"},
      {"missing direct parameter before a comment", "make JSON from   -- later", 18,
       "expected a value for the direct parameter, found a comment"},
      {"unterminated text", "read JSON from \"[1,2]", 22, "expected '\"', found end of text"},
      {"bad escape", "read JSON from \"a\\qb\"", 19,
       "expected one of \" \\ n r t after '\\', found 'q'"},
      {"unfinished record", "make JSON from {a:", 19, "expected a value, found end of text"},
      {"value keyword cut short", "make JSON from missing", 16, "expected a value, found 'm'"},
      {"duplicate labelled parameter", "fetch JSON from \"u\" user name \"a\" user name \"b\"", 35,
       "expected each labelled parameter at most once, found user name again"},
      {"with and without", "fetch JSON from \"u\" with cleaning feed without cleaning feed", 40,
       "expected each labelled parameter at most once, found cleaning feed again"},
      {"trailing garbage", "read JSON from \"[1]\" junk", 22, readParameters + "'junk'"},
      {"a second value", "make JSON from {1} {2}", 20, makeParameters + "'{'"},
      {"a second text", "read JSON from \"a\"\"b\"", 19, readParameters + "'\"'"},
      {"with another command's boolean", "read JSON from \"x\" with cleaning feed", 25,
       "expected a boolean parameter (lines or failure reported) after with, found 'cleaning'"},
      {"with make's boolean", "make JSON from {} with cleaning feed", 24,
       makeBooleans + "'cleaning'"},
      {"and with nothing after it", "make JSON from {} with compact output and", 42,
       makeBooleans + "end of text"},
      {"and before a term given already", "make JSON from {} with sorted keys and sorted keys", 40,
       "expected each labelled parameter at most once, found sorted keys again"},
      {"a comma before a text parameter", "fetch JSON from \"u\" with cleaning feed, user name", 41,
       fetchBooleans + "with, found 'user'"},
      {"unknown labelled parameter", "fetch JSON from \"u\" usr name \"x\"", 21,
       fetchParameters + "'usr'"},
      {"garbage after a labelled parameter", "fetch JSON from \"u\" password \"p\" !", 34,
       fetchParameters + "'!'"},
      {"with before a text parameter", "fetch JSON from \"u\" with user name", 26,
       fetchBooleans + "with, found 'user'"},
      {"with and without together", "fetch JSON from \"u\" with without cleaning feed", 26,
       fetchBooleans + "with, found 'without'"},
      {"without and nothing", "fetch JSON from \"u\" without", 28,
       fetchBooleans + "without, found end of text"},
      {"labelled parameter without its value", "fetch JSON from \"u\" user name", 30,
       "expected text for user name, found end of text"},
      {"direct parameter of the wrong kind", "read JSON from {1}", 16,
       "expected text for the direct parameter, found a list"},
      {"a record for a URL", "fetch JSON from {a:1}", 17,
       "expected text for the direct parameter, found a record"},
      {"labelled parameter of the wrong kind", "fetch JSON from \"u\" password 5", 30,
       "expected text for password, found an integer"},
      {"boolean parameter of the wrong kind", "make JSON from {} compact output \"yes\"", 34,
       "expected a boolean for compact output, found text"},
      {"text no value can hold", "fetch JSON from \"u\" user name «data utxtD800»", 31,
       "expected text for user name, found text that holds a lone surrogate"},
      {"a header field that is not a record", "fetch JSON from \"u\" headers \"X-A: 1\"", 29,
       "expected a record for headers, found text"},
      {"a time limit that is not a number", "fetch JSON from \"u\" time limit \"5\"", 32,
       "expected a number for time limit, found text"},
      {"a time limit the check refuses", "fetch JSON from \"u\" time limit 0", 32,
       "expected a number of seconds above 0 and at most 300 for time limit, found '0'"},
      {"a header name the check refuses", "fetch JSON from \"u\" headers {|X A|:\"1\"}", 29,
       "expected header names that are tokens (letters, digits and !#$%&'*+-.^_`|~) for headers, "
       "found 'X A'"},
      {"a header value the check refuses", "fetch JSON from \"u\" headers {|X-A|:\"1\\r\\n\"}", 29,
       "expected a header value without CR, LF or NUL, found one in the header X-A"},
      {"a method the check refuses", "fetch JSON from \"u\" method \"BREW\"", 28,
       "expected GET, POST, PUT, PATCH, DELETE or HEAD for method, found 'BREW'"},
      {"a body the check refuses", "fetch JSON from \"u\" body 5", 26,
       "expected a record, a list or text for body, found '5'"},
      {"columns count characters", "read JSON from \"\xC3\xA9\xE2\x82\xAC\" x", 21,
       readParameters + "'x'"},
      {"not UTF-8", "read JSON from \"\xC3\xA9\xFF\"", 18, "expected UTF-8 text, found byte 0xFF"},
      {"a line break inside", "read JSON from \"x\"\nread JSON from \"y\"", 19,
       readParameters + "byte 0x0A"},
      {"a word of 32 characters is quoted whole", "read JSON from \"x\" " + std::string(32, 'w'),
       20, readParameters + "'" + std::string(32, 'w') + "'"},
      {"a longer word only in part", "read JSON from \"x\" " + std::string(20 << 20, 'w'), 20,
       readParameters + "'" + std::string(32, 'w') + "...' (20971520 bytes)"},
      {"a long command word in part", std::string(33, 'r'), 1,
       commands + "'" + std::string(32, 'r') + "...' (33 bytes)"},
  };
  for (const Case& c : cases) {
    // New for each case, so that a column or message left from the one before can't make a check
    // pass.
    StatementError error;
    EXPECT_FALSE(parseScriptStatement(scriptingDefinition(), c.line, error)) << c.name;
    EXPECT_EQ(error.column, c.column) << c.name;
    EXPECT_EQ(error.message, c.message) << c.name;
  }
}

// Lines of this kind get no reply and are no error. A first line such as #!/usr/bin/env tarn
// begins with # and so counts as a comment, which lets a script file be executable.
TEST(ScriptStatement, ALineOfBlanksOrOnlyACommentHoldsNoStatement) {
  struct Case {
    const char* line;
    // A single dash doesn't open a comment, and a comment after other text doesn't make the line
    // blank: "x -- c" still holds a statement to be parsed and refused.
    bool blank;
  } cases[] = {
      {"", true},
      {"  \t ", true},
      {"-- a comment", true},
      {"  # another", true},
      {"#!/usr/bin/env tarn", true},
      {"-", false},
      {"read JSON from \"x\"", false},
      {"x -- c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isBlankScriptLine(c.line), c.blank) << c.line;
}

// --- scripts and serving, with recording commands ----------------------------------------------

// What each performed command was given, in order, as one line: CLASS PARAMETER ARGUMENTS.
std::vector<std::string> performedLog;

// Unlike RecordingCommand it keeps every command of a run, in order, and its reply holds the
// running number, so the output shows which statement each reply belongs to.
class LoggingCommand : public ScriptCommand {
 public:
  // The class name is passed in because one C++ class is registered under all three names and the
  // log and reply depend on which it stands for.
  explicit LoggingCommand(std::string className) : className_(std::move(className)) {}
  ScriptResult performDefaultImplementation() override {
    // value() throws if the command got no direct parameter, so a statement that reaches a command
    // without one can't be logged as if all were well.
    std::string entry = className_ + " " + descriptorText(givenParameter(*this).value());
    if (!evaluatedArguments().empty()) entry += " " + argumentsText(evaluatedArguments());
    // Added before the reply is made, so the size used below already counts this command and
    // numbering starts at 1.
    performedLog.push_back(entry);
    // Text from make and a list from the others: one run can then show raw, quoted and source-form
    // printing side by side.
    if (className_ == "makeJSONFromRecord")
      return std::string("{\n  \"made\": " + std::to_string(performedLog.size()) + "\n}");
    return Descriptor::list({Descriptor::integer(int64_t(performedLog.size()))});
  }

 private:
  std::string className_;
};

// The same fixture with commands that log, for tests that run several statements at a time.
class ScriptRunTest : public ScriptingHostTest {
 protected:
  void SetUp() override {
    // Has to come first: it registers RecordingCommand under the same names, and the later
    // registration is the one that counts.
    ScriptingHostTest::SetUp();
    performedLog.clear();
    // The lambda captures the pointer by value, and it leads to a string literal, so the factory
    // stays valid after the loop has ended.
    for (const char* name : {"makeJSONFromRecord", "readJSONToRecord", "fetchJSONFromURL"})
      registry.registerClass(name, [name] { return std::make_unique<LoggingCommand>(name); });
  }
};

TEST_F(ScriptRunTest, ServeAnswersEveryStatementWithOneLineAndGoesOnAfterABadOne) {
  // Eight lines, of which five are good or blank-like in different ways: a carriage return before
  // the break, a comment, an empty line, and a last line without a break all have to be taken.
  std::string input =
      "read JSON from \"[1,2]\"\n"
      "reed JSON from \"x\"\n"
      "\n"
      "-- a comment gets no reply\n"
      "make JSON from {a:1}\r\n"
      "fetch JSON from \"http://127.0.0.1:1/\" password \"p\" without cleaning feed\n"
      "read JSON from \"[3]\" junk\n"
      "read JSON from \"no line break at the end\"";
  HostRun result = run({"serve"}, input);
  // 65 because two statements were refused, even though the ones after them ran and the last one
  // succeeded.
  EXPECT_EQ(result.status, 65);
  EXPECT_EQ(result.out,
            "{1}\n"
            "error \"line 2, column 1: expected a command (make JSON from, read JSON from or fetch "
            "JSON from), found 'reed'\" number -2740\n"
            "\"{\\n  \\\"made\\\": 2\\n}\"\n"
            "{3}\n"
            "error \"line 7, column 22: expected with lines, without lines, with failure reported, "
            "without failure reported or the end of the statement, found 'junk'\" number -2740\n"
            "{4}\n");
  // The same messages go to standard error as well, in the plain form for people; the reply on
  // standard output keeps one line per statement for a program that reads it.
  EXPECT_EQ(result.err,
            "tarn: line 2, column 1: expected a command (make JSON from, read JSON from or fetch "
            "JSON from), found 'reed'\n"
            "tarn: line 7, column 22: expected with lines, without lines, with failure reported, "
            "without failure reported or the end of the statement, found 'junk'\n");
  EXPECT_EQ(performedLog,
            (std::vector<std::string>{
                "readJSONToRecord \"[1,2]\"", "makeJSONFromRecord {a:1}",
                "fetchJSONFromURL \"http://127.0.0.1:1/\" CleanFeed=false userPassword=p",
                "readJSONToRecord \"no line break at the end\""}));
}

TEST_F(ScriptRunTest, ServeEndsAtTheEndOfInputWithStatusZeroWhenEveryStatementRan) {
  struct Case {
    std::string input;
    std::string out;
  } cases[] = {
      {"", ""},
      {"\n\n-- nothing to do\n", ""},
      {"read JSON from \"[]\"\n", "{1}\n"},
  };
  for (const Case& c : cases) {
    // The reply number comes from the size of this log, so the {1} expected below needs it empty
    // for each case.
    performedLog.clear();
    HostRun result = run({"serve"}, c.input);
    EXPECT_EQ(result.status, 0) << c.input;
    EXPECT_EQ(result.out, c.out) << c.input;
    EXPECT_EQ(result.err, "") << c.input;
  }
}

// A byte that is not UTF-8 spoils only its own line when serving. The second line has quotes
// inside its text and junk after it: the text runs from column 16 to 24, so junk is at 26.
TEST_F(ScriptRunTest, ServeAnswersAnInvalidLineWithoutStoppingAndAnErrorReplyReadsBackAsText) {
  HostRun result =
      run({"serve"},
          "read JSON from \"\xFF\"\nread JSON from \"x \\\"q\\\"\" junk\nread JSON from \"ok\"\n");
  EXPECT_EQ(result.status, 65);
  std::vector<std::string> replies;
  std::istringstream stream(result.out);
  for (std::string line; std::getline(stream, line);) replies.push_back(line);
  // Stops the test here if the count is wrong, as the entries are read by index below.
  ASSERT_EQ(replies.size(), 3u) << result.out;
  EXPECT_EQ(replies[0],
            "error \"line 1, column 17: expected UTF-8 text, found byte 0xFF\" number -2740");
  // The number 1 shows that neither of the two lines before it reached a command.
  EXPECT_EQ(replies[2], "{1}");
  // the message is text in source form, so the text parser reads it back from after "error "
  size_t at = std::string_view("error ").size();
  std::string error;
  // The parser moves at past the text it has read, so afterwards at stands at the first character
  // behind the closing quote.
  std::optional<Descriptor> message = parseDescriptorValue(replies[1], at, error);
  ASSERT_TRUE(message) << error;
  EXPECT_EQ(message->utf8Text(),
            "line 2, column 26: expected with lines, without lines, with failure reported, without "
            "failure reported or the end of the statement, found 'junk'");
  // What is left after the message is the error number alone, so a reader can split a reply
  // without searching for quotes.
  EXPECT_EQ(replies[1].substr(at), " number -2740");
}

// A line past the bound gets its error reply and a log line as soon as the bound is passed;
// its rest is skipped, however many blocks it spans, and the next line is the next statement.
TEST_F(ScriptRunTest, ServeAnswersALinePastTheBoundAndGoesOnAtTheNextLine) {
  const auto statement = [](size_t bytes) {  // "read JSON from "xx...x"" of exactly `bytes`
    // The 17 is the 16 characters up to and including the opening quote plus the closing one: 40
    // bytes give 23 letters x. Needs bytes of at least 17, since the subtraction is unsigned and
    // would wrap around.
    return "read JSON from \"" + std::string(bytes - 17, 'x') + "\"";
  };
  // Names the line but no column: the statement was never parsed, so there is no place in it to
  // point to.
  const auto tooLong = [](int line, size_t bound) {
    return "error \"line " + std::to_string(line) + ": the statement is longer than " +
           std::to_string(bound) + " bytes\" number -2740\n";
  };
  const auto skipped = [](int line, size_t bound) {
    return "The statement of line " + std::to_string(line) +
           " is skipped: the statement is longer than " + std::to_string(bound) + " bytes";
  };
  const std::string badWord =
      ": expected a command (make JSON from, read JSON from or fetch JSON from), found 'reed'";
  struct Case {
    const char* name;
    // The greatest length still accepted: with 40, a statement of 40 bytes runs and one of 41 is
    // refused. The break doesn't count but a carriage return does, so 40 bytes and \r\n make 41.
    size_t bound;
    std::string input;
    std::string out;
    // Only lines skipped for their length are logged. The misspelt "reed" gets its error reply but
    // no log entry.
    std::vector<std::string> log;
  } cases[] = {
      {"at the bound, and past it with the break in the same block",
       40,
       statement(40) + "\n" + statement(41) + "\n" + "reed\n" + statement(20) + "\n",
       "{1}\n" + tooLong(2, 40) + "error \"line 3, column 1" + badWord + "\" number -2740\n{2}\n",
       {skipped(2, 40)}},
      {"a carriage return counts",
       40,
       statement(40) + "\r\n" + statement(20) + "\n",
       tooLong(1, 40) + "{1}\n",
       {skipped(1, 40)}},
      {"across blocks, at the bound and past it",
       10000,
       statement(10000) + "\n" + statement(10001) + "\n" + statement(20) + "\n",
       "{1}\n" + tooLong(2, 10000) + "{2}\n",
       {skipped(2, 10000)}},
      {"past the bound by a whole line's worth",
       100,
       statement(100000) + "\n" + statement(20),
       tooLong(1, 100) + "{1}\n",
       {skipped(1, 100)}},
      {"the last line, without a break",
       40,
       statement(20) + "\n" + statement(5000),
       "{1}\n" + tooLong(2, 40),
       {skipped(2, 40)}},
  };
  for (const Case& c : cases) {
    performedLog.clear();
    std::istringstream in(c.input);
    std::ostringstream out, err;
    // Made directly and not through the host, because the bound has to be lowered; the form is the
    // one for serving, so errors are written as replies.
    ScriptRunner runner("tarn", scriptingDefinition(), registry, out, err, ReplyForm::serving);
    runner.setMaximumLineBytes(c.bound);
    // Has to exist before the lines are run, as it gathers the log lines written while it is
    // alive.
    ScopedLogCapture capture;
    runner.runLines(in);
    EXPECT_EQ(out.str(), c.out) << c.name;
    EXPECT_EQ(capture.lines(), c.log) << c.name;
    // A line that is too long is a refused statement, not a failure to read; the two are told
    // apart so that the input goes on being read.
    EXPECT_FALSE(runner.readFailed()) << c.name;
    EXPECT_GE(runner.refusedCount(), 1u) << c.name;
  }
}

TEST_F(ScriptRunTest, RunsTheLinesOfRepeatedDashEInOrder) {
  HostRun result =
      run({"-e", "read JSON from \"[1]\"", "-e", "make JSON from {a:1} -- pretty", "-e", "", "-e",
           "make JSON frm {}", "-e", "read JSON from \"[2]\"\nread JSON from \"[3]\""});
  EXPECT_EQ(result.status, 65);
  // Scripts print text raw, over several lines, where serving would quote it on one. Adding
  // --source, as below, gives the quoted form.
  EXPECT_EQ(result.out, "{1}\n{\n  \"made\": 2\n}\n{3}\n{4}\n");
  EXPECT_EQ(result.err, "tarn: line 4, column 11: expected 'from' (make JSON from), found 'frm'\n");
  EXPECT_EQ(performedLog.size(), 4u);

  performedLog.clear();
  HostRun source = run({"--source", "-e", "make JSON from {}", "-e", "read JSON from \"[]\""});
  EXPECT_EQ(source.status, 0) << source.err;
  EXPECT_EQ(source.out, "\"{\\n  \\\"made\\\": 1\\n}\"\n{2}\n");
}

TEST_F(ScriptRunTest, RunsAScriptFileNamingItInItsErrorLines) {
  std::string path = testing::TempDir() + "tarn-script.applescript";
  // Binary mode keeps the \r\n on the third line as written. The stream closes at the end of the
  // statement, so the file is complete when the host opens it.
  std::ofstream(path, std::ios::binary) << "#!/usr/bin/env tarn\n"
                                           "-- convert two documents\n"
                                           "read JSON from \"[1]\"\r\n"
                                           "\n"
                                           "fetch JSON from \"u\" user name \"a\" user name \"b\"\n"
                                           "MAKE JSON FROM {b:true}\n";
  HostRun result = run({path});
  EXPECT_EQ(result.status, 65);
  EXPECT_EQ(result.out, "{1}\n{\n  \"made\": 2\n}\n");
  EXPECT_EQ(result.err, "tarn: " + path +
                            ": line 5, column 35: expected each labelled parameter "
                            "at most once, found user name again\n");
  EXPECT_EQ(performedLog,
            (std::vector<std::string>{"readJSONToRecord \"[1]\"", "makeJSONFromRecord {b:true}"}));
  // Opening the file again empties it, so the second run sees just this one good statement and
  // ends with 0.
  std::ofstream(path, std::ios::binary) << "read JSON from \"[1]\"\n";
  EXPECT_EQ(run({path}).status, 0);
  std::remove(path.c_str());
}

// The two ways in go through different parsers, options and words on one side and a statement on
// the other; what the command receives and what is printed must not differ.
TEST_F(ScriptRunTest, AStatementMakesTheSameCommandAsTheCommandLine) {
  struct Case {
    std::vector<std::string> commandLine;
    std::string statement;
  } cases[] = {
      {{"make", "{a:{1, \"x\"}, b:missing value}"},
       "make JSON from {a:{1, \"x\"}, b:missing value}"},
      {{"read", "[1,2]"}, "read JSON from \"[1,2]\""},
      {{"fetch", "http://127.0.0.1:1/x", "--user-name", "ann", "--user-password", "p:w",
        "--clean-feed"},
       "fetch JSON from \"http://127.0.0.1:1/x\" user name \"ann\" password \"p:w\" with cleaning "
       "feed"},
  };
  for (const Case& c : cases) {
    performedLog.clear();
    HostRun fromCommandLine = run(c.commandLine);
    // Copied, since the log is cleared before the second run. Clearing also makes both runs number
    // their reply 1, without which the outputs compared below would differ.
    std::vector<std::string> performedFromCommandLine = performedLog;
    performedLog.clear();
    HostRun fromStatement = run({"-e", c.statement});
    EXPECT_EQ(fromCommandLine.status, 0) << c.statement;
    EXPECT_EQ(fromStatement.status, 0) << c.statement << ": " << fromStatement.err;
    // Exactly one entry, so that two empty logs can't pass as equal.
    ASSERT_EQ(performedLog.size(), 1u) << c.statement;
    EXPECT_EQ(performedLog, performedFromCommandLine);
    EXPECT_EQ(fromStatement.out, fromCommandLine.out) << c.statement;
  }
}

// The variable stands in for the missing password option of the fetch subcommand only. A statement
// says all that it passes, so its arguments don't depend on the environment.
TEST_F(ScriptRunTest, AStatementCarriesItsOwnArgumentsAndNotThePasswordVariable) {
  setenv("TARN_USER_PASSWORD", "from env", 1);
  HostRun result = run({"-e", "fetch JSON from \"u\" user name \"ann\""});
  // Removed before the checks, so the variable is gone whatever their result.
  unsetenv("TARN_USER_PASSWORD");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(performedLog, std::vector<std::string>{"fetchJSONFromURL \"u\" userName=ann"});
}

// Scripts given whole are checked whole: a bad byte in the second statement keeps the first from
// running. Serving differs here, as it takes one line at a time and has already answered the
// earlier ones.
TEST_F(ScriptRunTest, RefusesAScriptThatCannotRunBeforeAnyCommand) {
  std::string path = testing::TempDir() + "tarn-bad-script";
  // The first statement is 20 bytes and its line break one more, so the second starts at offset
  // 21; its opening quote is at 36 and the bad byte at 37. The -e case gives the same offset
  // because its texts are joined by a line break.
  std::ofstream(path, std::ios::binary) << "read JSON from \"[1]\"\nread JSON from \"\xC3\"\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"-e", "read JSON from \"[1]\"", "-e", "read JSON from \"\xFF\""},
       65,
       "tarn: the -e script is not valid UTF-8 (byte 0xFF at offset 37)\n"},
      {{path},
       65,
       "tarn: the script file " + path + " is not valid UTF-8 (byte 0xC3 at offset 37)\n"},
      {{"/nonexistent/script"},
       64,
       "tarn: cannot read the script file /nonexistent/script: No such file or directory (the "
       "commands are make, read, fetch, serve and bus)\n"},
      {{testing::TempDir()},
       64,
       "tarn: cannot read the script file " + testing::TempDir() +
           ": Is a directory (the "
           "commands are make, read, fetch, serve and bus)\n"},
      {{"-e", "read JSON from \"[1]\"", "make", "{}"},
       64,
       "tarn: -e goes with no command and no script FILE (see tarn --help)\n"},
      {{"-e", "read JSON from \"[1]\"", path},
       64,
       "tarn: -e goes with no command and no script FILE (see tarn --help)\n"},
      {{"serve", "extra"}, 64, "tarn: unexpected argument extra (see tarn --help)\n"},
      {{path, "make", "{}"}, 64, "tarn: unexpected argument " + path + " (see tarn --help)\n"},
      {{"-e"}, 64, ""},
  };
  for (const Case& c : cases) {
    HostRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments.back();
    EXPECT_EQ(result.out, "") << c.arguments.back();
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << c.arguments.back();
    }
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // Checked once at the end, as the log is not cleared inside the loop and one command performed
  // in any case would still be in it.
  EXPECT_TRUE(performedLog.empty());
  std::remove(path.c_str());
}

// For a statement, a missing class is an error of that statement: status 65 and an error reply at
// column 1, where the statement starts. The same gap on the command line ends the run with 64.
TEST_F(ScriptRunTest, AStatementOfACommandWithoutAClassIsRefusedAndServingGoesOn) {
  CommandRegistry onlyRead;
  onlyRead.registerClass("readJSONToRecord",
                         [] { return std::make_unique<LoggingCommand>("readJSONToRecord"); });
  std::istringstream in("fetch JSON from \"u\"\nread JSON from \"[]\"\n");
  std::ostringstream out, err;
  const char* argv[] = {"tarn", "serve"};
  EXPECT_EQ(ScriptingHost(commandLineDefinition(), onlyRead, in, out, err).run(2, argv), 65);
  EXPECT_EQ(out.str(),
            "error \"line 1, column 1: fetch JSON from: no command class fetchJSONFromURL is "
            "registered\" number -2740\n{1}\n");
  EXPECT_EQ(
      err.str(),
      "tarn: line 1, column 1: fetch JSON from: no command class fetchJSONFromURL is registered\n");
}

// Guards the table that the parser, the command line and the lookup by class name share. A
// repeated code or term, or a variant bound to an argument that doesn't fit, would make a command
// unreachable or ambiguous.
TEST(ScriptingDefinition, BindsEachCommandToItsClassWithDistinctCodes) {
  const SuiteDefinition& suite = scriptingDefinition();
  // Commands and their variants go into the same set, so a variant may not reuse the code of a
  // command, nor the other way round. insert().second is false when the entry was there already.
  std::set<std::pair<FourCharCode, FourCharCode>> events;
  std::set<std::string_view> terms;
  for (const CommandDefinition& command : suite.commands) {
    EXPECT_TRUE(events.insert({command.eventClass, command.eventId}).second) << command.term;
    EXPECT_TRUE(terms.insert(command.term).second) << command.term;
    // The address is compared, so the lookup has to return the entry of this table and not a copy
    // or another entry with equal content.
    EXPECT_EQ(findCommandDefinition(command.className), &command);
    for (const CommandVariant& variant : command.variants) {
      // A variant has an event id of its own but shares the event class of its command.
      EXPECT_TRUE(events.insert({command.eventClass, variant.eventId}).second) << variant.term;
      EXPECT_TRUE(terms.insert(variant.term).second) << variant.term;
      ASSERT_TRUE(std::any_of(command.arguments.begin(), command.arguments.end(),
                              [&](const ArgumentDefinition& argument) {
                                // A variant stands for its command with one argument switched on,
                                // so its key has to name an argument that the command has and that
                                // is a boolean.
                                return argument.key == variant.argumentKey &&
                                       argument.type == "boolean";
                              }))
          << variant.term;
    }
    // Each command's failures can be reported, and its list taken element by element.
    EXPECT_EQ(command.findArgument(ArgumentRole::reportsFailure)->key, "fail") << command.term;
    EXPECT_EQ(command.findArgument(ArgumentRole::streamsElements)->key, "lines") << command.term;
  }
  EXPECT_EQ(findCommandDefinition("makeJSONFromRecord")->term, "make JSON from");
  EXPECT_EQ(findCommandDefinition("readJSONToRecord")->term, "read JSON from");
  const CommandDefinition* fetch = findCommandDefinition("fetchJSONFromURL");
  // The order matters, as the entries are compared by index; it is also the order in which the
  // parser's messages list fetch's parameters.
  std::pair<std::string_view, std::string_view> expected[] = {
      {"user name", "userName"},   {"password", "userPassword"}, {"cleaning feed", "CleanFeed"},
      {"headers", "headers"},      {"method", "method"},         {"body", "body"},
      {"time limit", "timeLimit"}, {"lines", "lines"},           {"response", "response"},
      {"failure reported", "fail"}};
  // Leaves the test if the counts differ, which keeps the index below within both lists.
  ASSERT_EQ(fetch->arguments.size(), std::size(expected));
  // Starts empty for fetch alone: its argument codes must differ from one another, and nothing is
  // asked about those of other commands.
  std::set<FourCharCode> codes;
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(fetch->arguments[i].term, expected[i].first);
    EXPECT_EQ(fetch->arguments[i].key, expected[i].second);
    EXPECT_TRUE(codes.insert(fetch->arguments[i].code).second);
  }
  // An unknown class name gives null, so a caller has to check before it dereferences the result.
  EXPECT_EQ(findCommandDefinition("nothing"), nullptr);
}

}  // namespace
}  // namespace tarn
