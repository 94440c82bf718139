// The scripting host serving an application of its own: a made-up greeter with one command,
// its own terms, help texts and environment variable. Nothing here is the application the host
// ships with, so whatever passes shows the host generic: the command line, statements (-e, a
// script file) and serve, the help, the usage errors and the hint all come from the definition.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "host/scripting/ScriptingHost.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

namespace greeterKey {
// The suite's argument definitions, the command line's options and the lookups in sayHello share
// these keys. An argument is found in evaluatedArguments() under its key, not under the term a
// statement uses, so "with shouting" arrives as "shout".
constexpr std::string_view language = "language";
constexpr std::string_view shout = "shout";
constexpr std::string_view style = "style";
}  // namespace greeterKey

// An argument given only in the suite, with its check: the command line, statements and serve
// all take it, and refuse it, alike.
std::optional<std::string> checkStyle(const Value& style) {
  // The type is tested first, so string() is only asked of a text value. No value returned means
  // the argument is accepted; a returned text is the refusal.
  if (style.isString() && (style.string() == "plain" || style.string() == "fancy"))
    return std::nullopt;
  // The caller puts the place before this text: the command line gives "--in-style: ", a statement
  // its line and column. A value that is not text is named by its description. The case "in style
  // 3" below is refused with a different message, by the declared type "text" and not by this
  // check.
  return "expected plain or fancy for in style, found '" +
         (style.isString() ? std::string(style.string()) : style.description()) + "'";
}

// The option's definition, the fixture and the tests that set the variable all use this one
// constant. Only the help text in greeterLine spells the name out again, so a change here needs
// one there.
constexpr const char* languageVariable = "GREETER_LANGUAGE";

// Serves as the code of the suite and of its command, and again for the counter suite further
// down.
constexpr FourCharCode greeterSuiteCode = fourCharCode("Gret");

// Each entry gives the term, code, key, type and help text, then optionally a check. The first two
// also have hand-written entries in helloOptions. "in style" has none, so its option --in-style
// comes from the term itself, with the space turned into a hyphen.
constexpr ArgumentDefinition sayHelloArguments[] = {
    {"in language", fourCharCode("Lang"), greeterKey::language, "text", "fr or en."},
    {"shouting", fourCharCode("Shou"), greeterKey::shout, "boolean", "In capitals."},
    {"in style", fourCharCode("Styl"), greeterKey::style, "text", "plain or fancy.", checkStyle},
};

// "sayHello" is the name the class is looked up by, so it must equal the one given to
// registerClass; otherwise the command is refused before it runs. The texts around the argument
// list describe the direct parameter and the reply.
constexpr CommandDefinition greeterCommands[] = {
    {"say hello to", greeterSuiteCode, fourCharCode("Helo"), "sayHello", "Greet someone.", "text",
     "Whom to greet.", sayHelloArguments, "text", "The greeting."},
};

constexpr SuiteDefinition greeterSuite = {"Greeter Suite", greeterSuiteCode, "Greetings.",
                                          greeterCommands};

// Entries are joined to the suite's arguments by key. "the language" is the phrase errors use for
// the value, as in "the language is not valid UTF-8". The variable applies only when the option is
// absent: with GREETER_LANGUAGE=fr, --language en still greets with "Hello". --shout has an empty
// placeholder and takes no value.
constexpr CommandLineArgument helloOptions[] = {
    {greeterKey::language,
     "--language",
     "CODE",
     "The greeting's language",
     "the language",
     {},
     {},
     languageVariable},
    {greeterKey::shout, "--shout", "", "Greet in capitals", "shouting"},
};

// Connects the word hello to the suite's command through "sayHello". NAME is taken as plain text,
// so Ann needs no quotes here although a statement needs them. The long text starts with a
// newline, which makes the blank line above it on the help page.
constexpr CommandLineCommand greeterLine[] = {
    {"hello",
     "sayHello",
     "Greet someone (\"say hello to\")",
     "\nNAME is whom to greet; GREETER_LANGUAGE gives the language when --language does not.\n",
     {"NAME", "Whom to greet; '-' reads standard input", ParameterForm::text, true},
     helloOptions},
};

// The one slip it knows: an empty name.
std::optional<std::string> greeterHint(const CommandLineOutcome& outcome) {
  // An empty NAME is still a valid one: the greeting "Hello, !" goes to standard output, the
  // status stays 0 and the hint goes to standard error. Leaving NAME out altogether is a usage
  // error with status 64, which the status test here excludes.
  if (outcome.command == "hello" && outcome.status == 0 && outcome.argument.empty())
    return "hello wants a name, as in: greeter hello Ann";
  return std::nullopt;
}

// Everything the host knows of the greeter hangs from this object. The first text prefixes errors
// and appears in usage lines, the second is the whole reply to version, and the fifth and sixth
// describe serve on the help pages. The suite supplies the statements' terms, greeterLine the
// command words.
const CommandLineDefinition greeter = {"greeter",
                                       "greeter 2.0",
                                       "Greetings from scripts.",
                                       "\nSay hello from the command line or from statements.\n",
                                       "Greet the statements of standard input as they arrive",
                                       "\nOne reply line for each statement.\n",
                                       greeterSuite,
                                       greeterLine,
                                       greeterHint};

// "Hello, Ann!", or "Bonjour, Ann!" in French; in capitals when shouting is true.
class sayHello : public ScriptCommand {
 public:
  // Runs the same way for the command line, a statement and serve; by then the arguments are
  // evaluated and checked, so only their meaning is left to handle here.
  ScriptResult performDefaultImplementation() override {
    const std::map<std::string, Value>& arguments = evaluatedArguments();
    // The map is keyed by std::string, and a string_view does not convert to one implicitly, hence
    // the explicit conversion at each lookup.
    auto language = arguments.find(std::string(greeterKey::language));
    // An absent language and any text other than "fr" both give the English greeting; there is no
    // check that refuses other codes.
    bool french = language != arguments.end() && language->second.string() == "fr";
    // A parameter without a UTF-8 text counts as an empty name, giving "Hello, !".
    std::string greeting = std::string(french ? "Bonjour, " : "Hello, ") +
                           std::string(directParameter()->utf8Text().value_or("")) + "!";
    auto shout = arguments.find(std::string(greeterKey::shout));
    // The presence of the argument is not enough: "without shouting" must leave the greeting as it
    // is, so the value has to be a true boolean. The cast to unsigned char is needed because
    // std::toupper is undefined for negative values, which bytes of UTF-8 text can be where char
    // is signed.
    if (shout != arguments.end() && shout->second.isBooleanValue() && shout->second.boolean())
      for (char& c : greeting) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto style = arguments.find(std::string(greeterKey::style));
    // Comes last so that the asterisks enclose the finished greeting, as in "*Hello, Ann!*".
    // "plain" and no style at all give the same result.
    if (style != arguments.end() && style->second.string() == "fancy")
      greeting = "*" + greeting + "*";
    return greeting;
  }
};

// What one run of the host leaves behind. The tests use it both for the actual result and, in
// their tables, for the expected one, in the order status, standard output, standard error.
struct HostRun {
  int status;
  std::string out;
  std::string err;
};

// Gives each test a registry holding sayHello and an environment without the language variable,
// and runs the host in this process on string streams.
class SecondApplication : public testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the shell that starts the tests would turn the expected "Hello" into
    // "Bonjour".
    unsetenv(languageVariable);
    registry.registerClass<sayHello>("sayHello");
  }
  // The environment belongs to the whole process, so a value left behind would reach later tests,
  // including those outside this fixture.
  void TearDown() override { unsetenv(languageVariable); }

  // Takes the arguments by value because it adds to them, and because argv points into these
  // strings, which must live until the host returns. A new host and new streams for each call keep
  // one case from affecting the next; only the registry is shared.
  HostRun run(std::vector<std::string> arguments, const std::string& input = "") {
    // The program name has to go in before the pointers are collected: inserting moves the
    // strings, and pointers taken earlier would dangle.
    arguments.insert(arguments.begin(), "greeter");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    ScriptingHost host(greeter, registry, in, out, err);
    int status = host.run(int(argv.size()), argv.data());
    return {status, out.str(), err.str()};
  }

  // Handed to the host on each run, so a test can change what is registered before it calls run.
  // GoogleTest builds a new fixture for each test, so such a change ends with the test.
  CommandRegistry registry;
};

// Labels a failed case in a table. The brackets keep empty arguments and spaces visible: {"hello",
// ""} becomes "[hello][]".
std::string named(const std::vector<std::string>& arguments) {
  std::string name;
  for (const std::string& argument : arguments) name += "[" + argument + "]";
  return name;
}

// Covers where each value can come from: NAME from the command line or standard input, the
// language from the option or the variable. --source works before and after the command word. The
// last two cases pass bytes that are not UTF-8: 0xFF never occurs in it, and 0xC3 starts a
// sequence that needs a second byte. Both end with 65, where a missing command gives 64.
TEST_F(SecondApplication, RunsItsCommandFromTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    const char* language;  // GREETER_LANGUAGE, or none
    std::string input;
    HostRun expected;
  } cases[] = {
      {{"hello", "Ann"}, nullptr, "", {0, "Hello, Ann!\n", ""}},
      {{"hello", "Ann", "--shout"}, nullptr, "", {0, "HELLO, ANN!\n", ""}},
      {{"hello", "Ann", "--language", "fr"}, nullptr, "", {0, "Bonjour, Ann!\n", ""}},
      {{"hello", "Ann"}, "fr", "", {0, "Bonjour, Ann!\n", ""}},
      {{"hello", "Ann", "--language", "en"}, "fr", "", {0, "Hello, Ann!\n", ""}},
      {{"hello", "-"}, nullptr, "Bo", {0, "Hello, Bo!\n", ""}},
      {{"--source", "hello", "Ann"}, nullptr, "", {0, "\"Hello, Ann!\"\n", ""}},
      {{"hello", "Ann", "--source"}, nullptr, "", {0, "\"Hello, Ann!\"\n", ""}},
      {{"hello", ""},
       nullptr,
       "",
       {0, "Hello, !\n", "hello wants a name, as in: greeter hello Ann\n"}},
      {{"version"}, nullptr, "", {0, "greeter 2.0\n", ""}},
      {{},
       nullptr,
       "",
       {64, "",
        "greeter: a command, -e STATEMENT or a script FILE is required; the commands are hello "
        "and serve (see greeter --help)\n"}},
      {{"hello", "\xFF"},
       nullptr,
       "",
       {65, "", "greeter: NAME is not valid UTF-8 (byte 0xFF at offset 0)\n"}},
      {{"hello", "Ann", "--language", "\xC3"},
       nullptr,
       "",
       {65, "", "greeter: the language is not valid UTF-8 (byte 0xC3 at offset 0)\n"}},
  };
  for (const Case& c : cases) {
    // The variable is set just for this run and removed before the results are compared, so a case
    // with nullptr never sees the value of the one before it.
    if (c.language) setenv(languageVariable, c.language, 1);
    HostRun result = run(c.arguments, c.input);
    unsetenv(languageVariable);
    EXPECT_EQ(result.status, c.expected.status) << named(c.arguments);
    EXPECT_EQ(result.out, c.expected.out) << named(c.arguments);
    EXPECT_EQ(result.err, c.expected.err) << named(c.arguments);
  }
}

// Each refusal ends with status 64 and nothing on standard output, so a case lists only its
// message. The help it points to varies: an unknown option of hello names that command's page,
// while a surplus word or an unknown command names the main page.
TEST_F(SecondApplication, ItsUsageErrorsNameItsProgramAndItsHelp) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"hello"}, "greeter: NAME is required (see greeter hello --help)\n"},
      {{"hello", "Ann", "--loud"},
       "greeter: The following argument was not expected: --loud (see greeter hello --help)\n"},
      {{"hello", "Ann", "wave"}, "greeter: unexpected argument wave (see greeter --help)\n"},
      // A word that names no command and no file is taken for a misspelt command.
      {{"wave"},
       "greeter: unknown command wave, did you mean serve? The commands are hello and serve (see "
       "greeter --help)\n"},
      {{"helo", "Ann"},
       "greeter: unknown command helo, did you mean hello? The commands are hello and serve (see "
       "greeter --help)\n"},
      // help is given on a command; a word that names none is refused as it would be alone.
      {{"help", "helo"},
       "greeter: unknown command helo, did you mean hello? The commands are hello and serve (see "
       "greeter --help)\n"},
      {{"help", "./hello.script"},
       "greeter: unknown command ./hello.script; the commands are hello and serve (see greeter "
       "--help)\n"},
      {{"-e", "say hello to \"Ann\"", "hello", "Ann"},
       "greeter: -e goes with no command and no script FILE (see greeter --help)\n"},
  };
  for (const Case& c : cases) {
    HostRun result = run(c.arguments);
    EXPECT_EQ(result.status, 64) << named(c.arguments);
    EXPECT_EQ(result.out, "") << named(c.arguments);
    EXPECT_EQ(result.err, c.err) << named(c.arguments);
  }
}

TEST_F(SecondApplication, RefusesItsCommandWhenItsClassIsNotRegistered) {
  // Replaces the registry that SetUp filled with an empty one, while the definition still names
  // sayHello.
  registry = CommandRegistry();
  // The command line itself is valid here. The message names the class as greeterCommands gives it
  // and starts with "greeter hello", not with the program name alone.
  HostRun result = run({"hello", "Ann"});
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "greeter hello: no command class sayHello is registered\n");
}

TEST_F(SecondApplication, ItsHelpIsItsOwn) {
  HostRun hello = run({"help", "hello"});
  EXPECT_EQ(hello.status, 0);
  EXPECT_EQ(hello.err, "");
  // Compared as a whole, so spacing and order count too. The page mixes three sources: --language
  // and --shout from helloOptions, --in-style with the suite's own help text, and -h, -q, -f and
  // --source from the host.
  EXPECT_EQ(
      hello.out,
      "Greet someone (\"say hello to\")\n"
      "Usage: greeter hello [OPTIONS] NAME\n"
      "\n"
      "Positionals:\n"
      "  NAME REQUIRED    Whom to greet; '-' reads standard input\n"
      "\n"
      "Options:\n"
      "  -h,--help        Print this help message and exit\n"
      "  --language CODE  The greeting's language\n"
      "  --shout          Greet in capitals\n"
      "  --in-style TEXT  plain or fancy.\n"
      "  -q,--quiet       Keep log lines off standard error (they still reach the system log)\n"
      "  -f,--fail        Exit with a failed command's own status; a script stops at it\n"
      "  --source         Print a text reply in source form too, quoted and escaped\n"
      "\n"
      "NAME is whom to greet; GREETER_LANGUAGE gives the language when --language does "
      "not.\n");

  // The main page adds --version and -e, which the page for hello does not list, and shows serve
  // beside the commands of the definition.
  HostRun main = run({"--help"});
  EXPECT_EQ(main.status, 0);
  EXPECT_EQ(main.out,
            "Greetings from scripts.\n"
            "Usage: greeter [OPTIONS] [FILE] [SUBCOMMAND]\n"
            "\n"
            "Positionals:\n"
            "  FILE              A script file: one statement a line\n"
            "\n"
            "Options:\n"
            "  -h,--help         Print this help message and exit\n"
            "  --version         Display program version information and exit\n"
            "  -q,--quiet        Keep log lines off standard error (they still reach the system "
            "log)\n"
            "  -f,--fail         Exit with a failed command's own status; a script stops at it\n"
            "  --source          Print a text reply in source form too, quoted and escaped\n"
            "  -e STATEMENT ...  One line of a script; repeat it for more lines\n"
            "\n"
            "Subcommands:\n"
            "  hello             Greet someone (\"say hello to\")\n"
            "  serve             Greet the statements of standard input as they arrive\n"
            "\n"
            "Say hello from the command line or from statements.\n");

  // Only a few pieces of this page are looked for, so its remaining wording may change without
  // failing the test.
  HostRun serve = run({"serve", "--help"});
  EXPECT_NE(serve.out.find("\nOne reply line for each statement.\n"), std::string::npos)
      << serve.out;
  // Each page lists the host's options that apply to it: serving replies in source form and
  // goes on past a failure, so only -q does.
  EXPECT_NE(serve.out.find("  -q,--quiet "), std::string::npos) << serve.out;
  EXPECT_EQ(serve.out.find("--fail"), std::string::npos) << serve.out;
}

TEST_F(SecondApplication, RunsStatementsInItsOwnTerms) {
  // TempDir() ends with a path separator, so the file name can follow directly.
  std::string scriptFile = testing::TempDir() + "greetings.script";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the host opens the file. The comment and the blank line produce no reply, and "Say
  // Hello To" shows that terms match in any case.
  std::ofstream(scriptFile) << "-- two greetings\nsay hello to \"Ann\"\n\n"
                            << "Say Hello To \"Bo\" in language \"fr\" with shouting\n";
  // A faulty statement does not stop the ones after it: "sya" is reported, Bo is still greeted,
  // and the status is 65. In the last case the statement is 30 characters long, so the missing
  // value is reported at column 31, just past its end.
  struct Case {
    std::vector<std::string> arguments;
    HostRun expected;
  } cases[] = {
      {{"-e", "say hello to \"Ann\" in language \"fr\""}, {0, "Bonjour, Ann!\n", ""}},
      {{"-e", "say hello to \"Ann\" with shouting", "-e", "say hello to \"Bo\" without shouting"},
       {0, "HELLO, ANN!\nHello, Bo!\n", ""}},
      {{"--source", "-e", "say hello to \"Ann\""}, {0, "\"Hello, Ann!\"\n", ""}},
      {{scriptFile}, {0, "Hello, Ann!\nBONJOUR, BO!\n", ""}},
      {{"-e", "sya hello to \"Ann\"", "-e", "say hello to \"Bo\""},
       {65, "Hello, Bo!\n",
        "greeter: line 1, column 1: expected a command (say hello to), found 'sya'\n"}},
      {{"-e", "say hello to \"Ann\" in language"},
       {65, "", "greeter: line 1, column 31: expected text for in language, found end of text\n"}},
  };
  for (const Case& c : cases) {
    HostRun result = run(c.arguments);
    EXPECT_EQ(result.status, c.expected.status) << named(c.arguments);
    EXPECT_EQ(result.out, c.expected.out) << named(c.arguments);
    EXPECT_EQ(result.err, c.expected.err) << named(c.arguments);
  }
}

// "in style" is written once, in the suite, with its check; no option spells it.
TEST_F(SecondApplication, AnArgumentOfTheSuiteAloneReachesEveryWayIn) {
  const std::string refused = "expected plain or fancy for in style, found 'bold'";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    HostRun expected;
  } cases[] = {
      {{"hello", "Ann", "--in-style", "fancy"}, "", {0, "*Hello, Ann!*\n", ""}},
      {{"hello", "Ann", "--in-style", "bold"},
       "",
       {64, "", "greeter: --in-style: " + refused + "\n"}},
      {{"-e", "say hello to \"Ann\" in style \"fancy\""}, "", {0, "*Hello, Ann!*\n", ""}},
      {{"-e", "say hello to \"Ann\" in style \"bold\""},
       "",
       {65, "", "greeter: line 1, column 29: " + refused + "\n"}},
      {{"-e", "say hello to \"Ann\" in style 3"},
       "",
       {65, "", "greeter: line 1, column 29: expected text for in style, found an integer\n"}},
      {{"serve"},
       "say hello to \"Ann\" in style \"fancy\"\nsay hello to \"Bo\" in style \"bold\"\n",
       {65, "\"*Hello, Ann!*\"\nerror \"line 2, column 28: " + refused + "\" number -2740\n",
        "greeter: line 2, column 28: " + refused + "\n"}},
      // A boolean that does not count by its presence takes a boolean only.
      {{"-e", "say hello to \"Ann\" shouting \"yes\""},
       "",
       {65, "", "greeter: line 1, column 29: expected a boolean for shouting, found text\n"}},
  };
  for (const Case& c : cases) {
    HostRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.status, c.expected.status) << named(c.arguments);
    EXPECT_EQ(result.out, c.expected.out) << named(c.arguments);
    EXPECT_EQ(result.err, c.expected.err) << named(c.arguments);
  }
  // The help page must offer the argument as well, with the text from the suite.
  EXPECT_NE(run({"help", "hello"}).out.find("  --in-style TEXT  plain or fancy.\n"),
            std::string::npos);
}

TEST_F(SecondApplication, ServesItsStatementsOneReplyLineEach) {
  HostRun result = run({"serve"},
                       "say hello to \"Ann\"\n"
                       "# no reply for a comment\n"
                       "say hello to \"Bo\" with shouting in language \"fr\"\n"
                       "shout at \"Cy\"\n"
                       "say hello to \"Di\"\n");
  EXPECT_EQ(result.status, 65);
  EXPECT_EQ(result.out,
            "\"Hello, Ann!\"\n"
            "\"BONJOUR, BO!\"\n"
            "error \"line 4, column 1: expected a command (say hello to), found 'shout'\" number "
            "-2740\n"
            "\"Hello, Di!\"\n");
  EXPECT_EQ(result.err,
            "greeter: line 4, column 1: expected a command (say hello to), found 'shout'\n");
}

// A made-up counter whose arguments take the roles the host acts on: its list given element by
// element (and a term of its own for that), and its failure reported when asked for.
namespace counterKey {
// countTo never looks these keys up. The host acts on the two arguments through their roles, and
// the class only notices the effect of the first, in replyElements().
constexpr std::string_view each = "each";
constexpr std::string_view complain = "complain";
}  // namespace counterKey

// The nullptr stands where a check would go, since the role comes after it. The first role lets
// the reply be handed out one element at a time, the second turns a failure of the command into an
// error for the caller.
constexpr ArgumentDefinition countArguments[] = {
    {"each", fourCharCode("Each"), counterKey::each, "boolean", "One number at a time.", nullptr,
     false, ArgumentRole::streamsElements},
    {"complaint", fourCharCode("Cmpl"), counterKey::complain, "boolean", "Fail out loud.", nullptr,
     false, ArgumentRole::reportsFailure},
};

// A second term for the same command, tied to the key "each": "count each to 2" does what "count
// to 2 with each" does.
constexpr CommandVariant countVariants[] = {
    {"count each to", fourCharCode("Cnte"), counterKey::each, "Count one number at a time."}};

// The reply is declared "any" because countTo returns a list in one case and an empty text in
// others.
constexpr CommandDefinition counterCommands[] = {
    {"count to", greeterSuiteCode, fourCharCode("Cnto"), "countTo", "Count from 1.", "number",
     "How far.", countArguments, "any", "The numbers.", countVariants},
};

constexpr SuiteDefinition counterSuite = {"Counter Suite", greeterSuiteCode, "Counting.",
                                          counterCommands};

// N is read in source syntax, so 3 arrives as the number that countTo asks for with integer(), not
// as text. No options are listed, so --each comes from the suite's term.
constexpr CommandLineCommand counterLine[] = {
    {"count",
     "countTo",
     "Count from 1 (\"count to\")",
     "",
     {"N", "How far", ParameterForm::sourceSyntax, true}},
};

// Leaves out the last member, the hint, which the greeter fills in.
const CommandLineDefinition counter = {"counter",
                                       "counter 1.0",
                                       "Counting from scripts.",
                                       "",
                                       "Count the statements of standard input",
                                       "",
                                       counterSuite,
                                       counterLine};

// 1 to N; below 1, the failure "nothing to count", and past a million an exception.
class countTo : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override {
    const int64_t last = directParameter()->integer();
    // Tested before any number is made, so a large count costs nothing; exactly 1'000'000 is still
    // allowed.
    if (last > 1'000'000) throw std::length_error("too far");
    if (last < 1) {
      // Setting a failure does not end the command, hence the return. Without "complaint" the
      // caller sees only the empty reply, a blank line for "count to 0". With it, 65 becomes the
      // script's exit status, or the error's number when served.
      setFailure({65, "NothingToCount", "nothing to count below 1"});
      return std::string();
    }
    std::vector<Descriptor> numbers;
    for (int64_t number = 1; number <= last; ++number) {
      // Null when the reply is wanted whole, so the numbers are collected instead. That also
      // happens with "each" when serving, where "count each to 2" must stay on one line as {1, 2}.
      if (replyElements())
        replyElements()->element(Descriptor::integer(number));
      else
        numbers.push_back(Descriptor::integer(number));
    }
    // The elements have already been handed over, and this empty text adds no line after them:
    // "count 3 --each" prints 1, 2 and 3 and nothing more.
    if (replyElements()) return std::string();
    return Descriptor::list(numbers);
  }
};

TEST(AnotherApplication, TakesItsListElementByElementAndReportsItsFailureWhenAsked) {
  CommandRegistry registry;
  registry.registerClass<countTo>("countTo");
  // Does what the fixture's run does, for the counter, and also returns the lines logged
  // meanwhile.
  const auto run = [&](std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), "counter");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    // Must exist before the host runs and is read before it goes out of scope, so each call sees
    // only its own log lines.
    ScopedLogCapture log;
    const int status =
        ScriptingHost(counter, registry, in, out, err).run(int(argv.size()), argv.data());
    return std::tuple(status, out.str(), err.str(), log.lines());
  };
  using Log = std::vector<std::string>;
  // The expected value is one tuple, so a case states its status, both streams and the log
  // together. When served, a failure asked for stays in the reply: status 0 and nothing on
  // standard error, unlike a statement that cannot be parsed. The exception is logged for both
  // statements, although the first caller gets just an empty reply.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::tuple<int, std::string, std::string, Log> expected;
  } cases[] = {
      {{"count", "3"}, "", {0, "{1, 2, 3}\n", "", {}}},
      // its argument of the role streamsElements, derived as --each: one a line, as made
      {{"count", "3", "--each"}, "", {0, "1\n2\n3\n", "", {}}},
      {{"-e", "count each to 2", "-e", "count to 2 with each", "-e", "count to 2"},
       "",
       {0, "1\n2\n1\n2\n{1, 2}\n", "", {}}},
      // served, a reply stays one line
      {{"serve"}, "count each to 2\n", {0, "{1, 2}\n", "", {}}},
      // a failure not asked for: the empty reply, as ever
      {{"-e", "count to 0", "-e", "count to 1"}, "", {0, "\n{1}\n", "", {}}},
      // asked for: the script's error and its status, the rest not run, and a log line
      {{"-e", "count to 0 with complaint", "-e", "count to 1"},
       "",
       {65,
        "",
        "counter: line 1: nothing to count below 1\n",
        {"countTo failed: nothing to count below 1"}}},
      {{"serve"},
       "count to 0 with complaint\ncount to 1\n",
       {0,
        "error \"nothing to count below 1\" number 65\n{1}\n",
        "",
        {"countTo failed: nothing to count below 1"}}},
      // a command that throws: the empty reply, or to a caller who asks, an internal error
      {{"serve"},
       "count to 2000000\ncount to 2000000 with complaint\n",
       {0,
        "\"\"\nerror \"countTo ended with an exception: too far\" number 70\n",
        "",
        {"countTo ended with an exception: too far", "countTo ended with an exception: too far"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(c.arguments, c.input), c.expected) << named(c.arguments);
}

}  // namespace
}  // namespace tarn
