#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Version.h"
#include "platform/codec/DescriptorText.h"
#include "platform/scripting/ScriptingDefinition.h"
#include "platform/scripting/ScriptingHost.h"

namespace tarn {
namespace {

// What the last performed command was given; the reply it gives back.
struct Performed {
  int count = 0;
  std::optional<Descriptor> directParameter;
  std::map<std::string, Value> arguments;
};
Performed performed;
ScriptResult nextReply = std::string("reply");

class RecordingCommand : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override {
    ++performed.count;
    performed.directParameter = directParameter();
    performed.arguments = evaluatedArguments();
    return nextReply;
  }
};

struct HostRun {
  int status;
  std::string out;
  std::string err;
};

class ScriptingHostTest : public testing::Test {
 protected:
  void SetUp() override {
    performed = Performed();
    nextReply = std::string("reply");
    unsetenv("TARN_USER_PASSWORD");
    for (const char* name : {"makeJSONFromRecord", "readJSONToRecord", "fetchJSONFromURL"})
      registry.registerClass<RecordingCommand>(name);
  }

  HostRun run(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), "tarn");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    ScriptingHost host(registry, in, out, err);
    int status = host.run(int(argv.size()), argv.data());
    return {status, out.str(), err.str()};
  }

  std::string text(const std::optional<Descriptor>& descriptor) {
    return descriptor ? descriptorText(*descriptor) : "(none)";
  }

  CommandRegistry registry;
};

TEST_F(ScriptingHostTest, HandsEachCommandItsDirectParameter) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string parameter;  // as source text
  } cases[] = {
      {{"make", "{a:{1, \"x\\\"y\"}, c:true}"}, "", "{a:{1, \"x\\\"y\"}, c:true}"},
      {{"make", " { 1 ,2 } "}, "", "{1, 2}"},
      {{"make", "-"}, "{name:\"Ann\"}\n", "{name:\"Ann\"}"},
      {{"make", "--", "-12"}, "", "-12"},
      {{"read", "{\"a\":1}"}, "", "\"{\\\"a\\\":1}\""},
      {{"read"}, "[1]\n", "\"[1]\\n\""},
      {{"read", "-"}, "[2]", "\"[2]\""},
      {{"fetch", "http://127.0.0.1:1/x"}, "", "\"http://127.0.0.1:1/x\""},
  };
  for (const Case& c : cases) {
    HostRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.status, 0) << c.arguments[1] << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.arguments[0];
    EXPECT_EQ(result.out, "reply\n") << c.arguments[0];
    EXPECT_EQ(performed.count, 1) << c.arguments[0];
    EXPECT_EQ(text(performed.directParameter), c.parameter) << c.arguments[0];
    EXPECT_TRUE(performed.arguments.empty()) << c.arguments[0];
    performed = Performed();
  }
}

TEST_F(ScriptingHostTest, PutsTheNamedArgumentsUnderTheirKeysAndLeavesOutTheMissingOnes) {
  std::string passwordFile = testing::TempDir() + "tarn-password";
  std::ofstream(passwordFile) << "from file\n";
  struct Case {
    std::vector<std::string> arguments;
    const char* environmentPassword;
    std::map<std::string, std::string> expected;  // key -> description; CleanFeed -> "true"
  } cases[] = {
      {{"fetch", "u"}, nullptr, {}},
      {{"fetch", "u", "--user-name", "ann"}, nullptr, {{"userName", "ann"}}},
      {{"fetch", "u", "--user-name", "ann", "--user-password", "p:w"}, nullptr,
       {{"userName", "ann"}, {"userPassword", "p:w"}}},
      {{"fetch", "u", "--user-name", "", "--user-password", ""}, nullptr,
       {{"userName", ""}, {"userPassword", ""}}},
      {{"fetch", "u", "--user-password-file", passwordFile}, nullptr, {{"userPassword", "from file"}}},
      {{"fetch", "u"}, "from env", {{"userPassword", "from env"}}},
      {{"fetch", "u", "--user-password", "given"}, "from env", {{"userPassword", "given"}}},
      {{"fetch", "u", "--clean-feed"}, nullptr, {{"CleanFeed", "true"}}},
      {{"fetch", "--clean-feed", "u", "--user-name", "ann"}, nullptr,
       {{"userName", "ann"}, {"CleanFeed", "true"}}},
  };
  for (const Case& c : cases) {
    if (c.environmentPassword)
      setenv("TARN_USER_PASSWORD", c.environmentPassword, 1);
    else
      unsetenv("TARN_USER_PASSWORD");
    HostRun result = run(c.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> got;
    for (const auto& [key, value] : performed.arguments) got[key] = value.description();
    EXPECT_EQ(got, c.expected) << c.arguments.size() << " arguments, last " << c.arguments.back();
    if (performed.arguments.count("userName")) {
      EXPECT_TRUE(performed.arguments.at("userName").isString());
    }
    if (performed.arguments.count("CleanFeed")) {
      EXPECT_TRUE(performed.arguments.at("CleanFeed").isSharedTrue());
    }
  }
  std::remove(passwordFile.c_str());
}

TEST_F(ScriptingHostTest, PrintsTextRawAndEveryOtherReplyInSourceSyntax) {
  struct Case {
    ScriptResult reply;
    bool sourceForm;
    std::string printed;
  } cases[] = {
      {std::string("{\n  \"a\": 1\n}"), false, "{\n  \"a\": 1\n}\n"},
      {std::string(""), false, "\n"},
      {std::string("say \"hi\"\n"), true, "\"say \\\"hi\\\"\\n\"\n"},
      {*Descriptor::text("plain"), false, "plain\n"},
      {*Descriptor::text("plain"), true, "\"plain\"\n"},
      {Descriptor::text(u"\xD800"), false, "\xC2\xAB" "data utxtD800\xC2\xBB\n"},
      {Descriptor::userRecord({{u"name", *Descriptor::text("Ann")}, {u"n", Descriptor::integer(2)}}),
       false, "{name:\"Ann\", n:2}\n"},
      {Descriptor::list({Descriptor::boolean(true), Descriptor::missingValue()}), true,
       "{true, missing value}\n"},
  };
  for (const Case& c : cases) {
    nextReply = c.reply;
    std::vector<std::string> arguments = {"make", "{}"};
    if (c.sourceForm) arguments.push_back("--source");
    HostRun result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.printed);
  }
}

TEST_F(ScriptingHostTest, RefusesBadCommandLinesWithOneLineAndNoCommand) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string err;  // "" when only the status and the one-line form are checked
  } cases[] = {
      {{}, "", 64, ""},
      {{"frobnicate"}, "", 64, ""},
      {{"make"}, "", 64, "tarn: VALUE is required (see tarn --help)\n"},
      {{"make", "{}", "extra"}, "", 64, ""},
      {{"make", "{}", "--bogus"}, "", 64, ""},
      {{"fetch"}, "", 64, "tarn: URL is required (see tarn --help)\n"},
      {{"fetch", "u", "--user-password", "a", "--user-password-file", "f"}, "", 64, ""},
      {{"fetch", "u", "--user-password-file", "/nonexistent/tarn-password"}, "", 64,
       "tarn: cannot read the password file /nonexistent/tarn-password: No such file or directory\n"},
      {{"make", "{a:"}, "", 65,
       "tarn: VALUE is not valid source syntax: expected a value at offset 3, found end of text\n"},
      {{"make", "{\"x\" 1}"}, "", 65,
       "tarn: VALUE is not valid source syntax: expected ',' or '}' at offset 5, found '1'\n"},
      {{"make", std::string(100000, '{')}, "", 65,
       "tarn: VALUE is not valid source syntax: expected at most 256 nested lists and records at "
       "offset 256, found '{'\n"},
      {{"make", "-"}, "{1,", 65,
       "tarn: standard input is not valid source syntax: expected a value at offset 3, found end "
       "of text\n"},
      {{"make", "\"\xFF\""}, "", 65, "tarn: VALUE is not valid UTF-8 (byte 0xFF at offset 1)\n"},
      {{"make", "-"}, "{\"\xC3\"}", 65,
       "tarn: standard input is not valid UTF-8 (byte 0xC3 at offset 2)\n"},
      {{"read", "[\"\xED\xA0\x80\"]"}, "", 65, "tarn: TEXT is not valid UTF-8 (byte 0xED at offset 2)\n"},
      {{"read"}, "\x80", 65, "tarn: standard input is not valid UTF-8 (byte 0x80 at offset 0)\n"},
      {{"fetch", "http://x/\xFE"}, "", 65, "tarn: URL is not valid UTF-8 (byte 0xFE at offset 9)\n"},
      {{"fetch", "u", "--user-name", "\xC0\xAF"}, "", 65,
       "tarn: the user name is not valid UTF-8 (byte 0xC0 at offset 0)\n"},
  };
  for (const Case& c : cases) {
    std::string label = c.arguments.empty() ? "(none)" : c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1].substr(0, 20) : "");
    HostRun result = run(c.arguments, c.input);
    EXPECT_EQ(result.status, c.status) << label << ": " << result.err;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(performed.count, 0) << label;
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << label;
    }
    EXPECT_TRUE(result.err.starts_with("tarn: ")) << label << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << label << ": " << result.err;
  }
}

TEST_F(ScriptingHostTest, ACommandWhoseClassIsNotRegisteredIsNotBuiltYet) {
  CommandRegistry onlyMake;
  onlyMake.registerClass<RecordingCommand>("makeJSONFromRecord");
  for (const char* command : {"read", "fetch"}) {
    std::vector<const char*> argv = {"tarn", command, "http://127.0.0.1:1/"};
    std::istringstream in("[1]");
    std::ostringstream out, err;
    int status = ScriptingHost(onlyMake, in, out, err).run(int(argv.size()), argv.data());
    EXPECT_EQ(status, 64) << command;
    EXPECT_EQ(err.str(), "tarn " + std::string(command) + ": not built yet\n");
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(performed.count, 0);
}

TEST_F(ScriptingHostTest, HelpExplainsEachCommandWithAnExampleAndVersionComesFromTheProject) {
  HostRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"make", "read", "fetch", "--quiet", "--source", "--version", "Examples:",
                           "tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'", "Exit status"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;

  struct Case {
    const char* command;
    const char* expected;
  } cases[] = {
      {"make", "$ tarn make '{name:\"Ann\", tags:{\"x\", \"y\"}}'"},
      {"read", "$ tarn read '{\"name\":\"Ann\",\"tags\":[1,true,null]}'"},
      {"fetch", "--user-password-file"},
  };
  for (const Case& c : cases) {
    HostRun result = run({c.command, "--help"});
    EXPECT_EQ(result.status, 0) << c.command;
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << c.command << ":\n" << result.out;
    EXPECT_NE(result.out.find("Example"), std::string::npos) << c.command;
  }
  EXPECT_EQ(performed.count, 0);

  HostRun version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarn " TARN_VERSION "\n");
}

TEST(ScriptingDefinition, BindsEachCommandToItsClassWithDistinctCodes) {
  const SuiteDefinition& suite = scriptingDefinition();
  std::set<std::pair<FourCharCode, FourCharCode>> events;
  std::set<std::string_view> terms;
  for (const CommandDefinition& command : suite.commands) {
    EXPECT_TRUE(events.insert({command.eventClass, command.eventId}).second) << command.term;
    EXPECT_TRUE(terms.insert(command.term).second) << command.term;
    EXPECT_EQ(findCommandDefinition(command.className), &command);
  }
  EXPECT_EQ(findCommandDefinition("makeJSONFromRecord")->term, "make JSON from");
  EXPECT_EQ(findCommandDefinition("readJSONToRecord")->term, "read JSON from");
  const CommandDefinition* fetch = findCommandDefinition("fetchJSONFromURL");
  ASSERT_EQ(fetch->arguments.size(), 3u);
  std::pair<std::string_view, std::string_view> expected[] = {
      {"user name", "userName"}, {"password", "userPassword"}, {"cleaning feed", "CleanFeed"}};
  std::set<FourCharCode> codes;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fetch->arguments[i].term, expected[i].first);
    EXPECT_EQ(fetch->arguments[i].key, expected[i].second);
    EXPECT_TRUE(codes.insert(fetch->arguments[i].code).second);
  }
  EXPECT_EQ(findCommandDefinition("nothing"), nullptr);
}

}  // namespace
}  // namespace tarn
