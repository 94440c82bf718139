// The resident modes end to end: statements of the real commands through the host in this
// process, and the built binary run with -e, a script file and serve, driven through pipes.

#include <gtest/gtest.h>

#include <sstream>

#include "JSON3/TarnJsonWriter.h"
#include "app/CommandLine.h"
#include "app/LinkedCommandClasses.h"
#include "host/scripting/ScriptingHost.h"
#include "platform/SystemLog.h"
#include "tests/IsolatedTarn.h"
#include "tests/LoopbackServers.h"
#include "tests/TarnProcess.h"
#include "tests/WriterLog.h"

namespace tarn {
namespace {

// Shared by the in-process test, which appends more statements, and by the binary tests. Under
// serve a reply takes one line: the list is printed as AppleScript source, and the JSON text,
// which has line breaks of its own, becomes a quoted literal with each break written as \n.
constexpr const char* issueServeInput = "read JSON from \"[1,2]\"\nmake JSON from {a:1}\n";
constexpr const char* issueServeOutput = "{1, 2}\n\"{\\n  \\\"a\\\": 1\\n}\"\n";

// The lines of standard error: the host's own as they are, log lines by their message.
std::vector<std::string> errorLines(const std::string& err) {
  std::vector<std::string> messages;
  for (const std::string& line : lines(err))
    messages.push_back(line.starts_with("tarn: ") ? line : logMessage(line));
  return messages;
}

TEST(ResidentMode, ServeRunsTheRealCommandsAndAnswersEachWithOneLine) {
  // Comes before the capture starts, because the log expected below has no first-use line from the
  // writer, while a fresh process reports one in the binary tests.
  useWriterOnce();
  CommandRegistry registry;
  registerCommandClasses(registry);
  ScopedLogCapture capture;
  const char* argv[] = {"tarn", "serve"};
  // The text "[1," is three bytes long, so the reader runs out at byte 3, counted from 0, which is
  // column 4, counted from 1. In the last statement AppleScript turns \\n into \n, JSON turns that
  // into a real line break, and the reply in source form writes it as \n again.
  std::istringstream in(std::string(issueServeInput) +
                        "read JSON from \"[1,\"\n"
                        "make JSON from \"just text\"\n"
                        "read JSON from \"{\\\"s\\\":\\\"a\\\\nb\\\",\\\"t\\\":[true,null]}\"\n");
  std::ostringstream out, err;
  // The status stays 0 although two commands fail: a command that runs and fails is not an error
  // of the script, unlike a statement that cannot be parsed, which gives 65 in the tests below.
  EXPECT_EQ(ScriptingHost(commandLineDefinition(), registry, in, out, err).run(2, argv), 0);
  // a failed command replies with empty text, in source form too
  EXPECT_EQ(out.str(), std::string(issueServeOutput) +
                           "\"\"\n"
                           "\"\"\n"
                           "{s:\"a\\nb\", t:{true, missing value}}\n");
  // where the reader stopped, on standard error only
  EXPECT_EQ(err.str(), "at line 1, column 4 (byte 3)\n");
  // Each failed command leaves two messages, the library's reason first and then the command's
  // own, in statement order. The three that succeed add nothing.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "-JSONValue failed. Error is: Unexpected end of input",
                                 "Failed to parse the JSON supplied by AppleScript",
                                 "-JSONRepresentation failed. Error is: Not valid type for JSON",
                                 "Failed to make JSON from: just text"}));
}

TEST(ResidentMode, FetchStatementsReachTheServerWithTheirArguments) {
  // The body is JSON wrapped in a function call, so it parses only once the wrapper has been
  // removed.
  TestServer server([](httplib::Server& routes) {
    routes.Get("/feed.js", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("handle({\"items\":[1,2]})", "application/javascript");
    });
  });
  CommandRegistry registry;
  registerCommandClasses(registry);
  ScopedLogCapture capture;
  // The quotes make the address a string literal inside the statement.
  const std::string url = "\"" + server.url("/feed.js") + "\"";
  std::istringstream in(
      "fetch JSON from " + url + " user name \"ann\" password \"pw\" with cleaning feed\n" +
      // only the presence of the argument counts, as the command reads it
      "fetch JSON from " + url + " without cleaning feed\n" + "fetch JSON from " + url + "\n");
  std::ostringstream out, err;
  const char* argv[] = {"tarn", "serve"};
  EXPECT_EQ(ScriptingHost(commandLineDefinition(), registry, in, out, err).run(2, argv), 0);
  EXPECT_EQ(out.str(), "{items:{1, 2}}\n{items:{1, 2}}\n\"\"\n");
  EXPECT_EQ(err.str(), "at line 1, column 1 (byte 0)\n");  // the wrapper, not cleaned away
  std::vector<SeenRequest> seen = server.seen();
  // An assertion that stops the test, since the lines after it index into the list. Three requests
  // also show that the last statement did fetch, and failed only on reading the body.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].value("Authorization"), "Basic YW5uOnB3");
  // The user name and password belong to one statement and must not carry over to the next request
  // of the same process.
  EXPECT_EQ(seen[1].count("Authorization"), 0u);
}

TEST(TarnBinary, ServePrintsExactlyOneLinePerStatement) {
  Process run = runTarn({"serve"}, issueServeInput);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, issueServeOutput);
  EXPECT_EQ(errorLines(run.err), std::vector<std::string>{writerFirstUseLine});

  // With -q the replies are unchanged and even the writer's line disappears from standard error.
  Process quiet = runTarn({"-q", "serve"}, issueServeInput);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, issueServeOutput);
  EXPECT_EQ(quiet.err, "");
}

TEST(TarnBinary, ABadStatementInTheMiddleIsToldAndTheOthersAreAnswered) {
  // A bad statement still gets its own reply line, an error literal, so a client can go on
  // matching replies to statements by counting. The same text goes to standard error, and the
  // final status remembers it.
  Process run =
      runTarn({"serve"}, "read JSON from \"[1,2]\"\nreed JSON from \"x\"\nmake JSON from {a:1}\n");
  const std::string error =
      "line 2, column 1: expected a command (make JSON from, read JSON from or fetch JSON from), "
      "found 'reed'";
  EXPECT_EQ(run.status, 65);
  EXPECT_EQ(run.out, "{1, 2}\nerror \"" + error + "\" number -2740\n\"{\\n  \\\"a\\\": 1\\n}\"\n");
  // The order follows execution: statement 2 is rejected before statement 3 uses the writer for
  // the first time.
  EXPECT_EQ(errorLines(run.err), (std::vector<std::string>{"tarn: " + error, writerFirstUseLine}));

  Process script = runTarn({"-q", "-e", "read JSON from \"[1,2]\"", "-e", "reed JSON from \"x\"",
                            "-e", "make JSON from {a:1}"});
  EXPECT_EQ(script.status, 65);
  EXPECT_EQ(script.out, "{1, 2}\n{\n  \"a\": 1\n}\n");
  EXPECT_EQ(script.err, "tarn: " + error + "\n");
}

TEST(TarnBinary, RunsRepeatedDashEAndScriptFilesInOneProcess) {
  // The process id keeps test processes running at the same time from sharing a file.
  std::string path = testing::TempDir() + "tarn-e2e-" + std::to_string(getpid()) + ".applescript";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // any run reads the file. The first line, the comments and the blank line must produce no reply,
  // and keywords match in any case.
  std::ofstream(path, std::ios::binary)
      << "#!/usr/bin/env tarn\n"
         "-- three commands, one writer\n"
         "make JSON from {name:\"Ann\", tags:{\"x\"}}\n"
         "read JSON from \"{\\\"first name\\\":\\\"Ann\\\"}\"\n"
         "\n"
         "Make Json From {1, missing value}   -- the writer notes the null\n";
  // A key with a space is put between bars to be a valid AppleScript name.
  const std::string replies =
      "{\n  \"name\": \"Ann\",\n  \"tags\": [\n    \"x\"\n  ]\n}\n"
      "{|first name|:\"Ann\"}\n"
      "[\n  1,\n  null\n]\n";
  // Two statements use the writer, yet its first-use line comes once; the second line belongs to
  // the null in the last statement.
  const std::vector<std::string> log = {writerFirstUseLine, typeValueLine};
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {"-e",
       {"-e", "make JSON from {name:\"Ann\", tags:{\"x\"}}", "-e",
        "read JSON from \"{\\\"first name\\\":\\\"Ann\\\"}\"", "-e",
        "Make Json From {1, missing value}"},
       replies},
      {"FILE", {path}, replies},
      {"FILE in source form",
       {"--source", path},
       "\"{\\n  \\\"name\\\": \\\"Ann\\\",\\n  \\\"tags\\\": [\\n    \\\"x\\\"\\n  ]\\n}\"\n"
       "{|first name|:\"Ann\"}\n"
       "\"[\\n  1,\\n  null\\n]\"\n"},
  };
  for (const Case& c : cases) {
    Process run = runTarn(c.arguments);
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(errorLines(run.err), log) << c.name;
  }
  unlink(path.c_str());
}

TEST(TarnBinary, TheWriterInitialisesOncePerProcessForManyStatements) {
  std::string input;
  // Counts from 0 to 49, so the last reply must hold 49.
  for (int i = 0; i < 50; ++i) input += "make JSON from {n:" + std::to_string(i) + "}\n";
  Process run = runTarn({"serve"}, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(lines(run.out).size(), 50u);
  EXPECT_EQ(lines(run.out).back(), "\"{\\n  \\\"n\\\": 49\\n}\"");
  EXPECT_EQ(errorLines(run.err), std::vector<std::string>{writerFirstUseLine});
}

TEST(TarnBinary, ServeRepliesToEachStatementBeforeTheNextArrives) {
  PipedTarn serving({"-q", "serve"});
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
  // One bad statement sets the status even though later ones succeed.
  EXPECT_EQ(serving.finish(), 65);
}

// A system log whose socket nobody reads takes about ten lines; past them every command would
// wait for ever on a logger that blocks. Quiet or not, each statement is answered.
TEST(TarnBinary, ServeAnswersEveryStatementWhileTheSystemLogIsStuck) {
  if (const std::string problem = isolationProblem(); !problem.empty()) GTEST_SKIP() << problem;
  std::string statements, replies;
  // Each round pairs a read that succeeds with a make that fails and logs, so 200 rounds go far
  // past what the unread socket takes.
  for (int i = 0; i < 200; ++i) {
    statements += "read JSON from \"[" + std::to_string(i) + "]\"\nmake JSON from \"x\"\n";
    replies += "{" + std::to_string(i) + "}\n\"\"\n";
  }
  Isolation stuckLog;
  stuckLog.unreadLogSocket = true;
  // The second option stands for the run that is not quiet; serve already replies in source form,
  // so the same replies are expected.
  for (const char* option : {"-q", "--source"}) {
    const IsolatedRun run = runIsolatedTarn({option, "serve"}, stuckLog, statements);
    EXPECT_FALSE(run.killed) << option;
    EXPECT_EQ(run.process.status, 0) << option;
    EXPECT_EQ(run.process.out, replies) << option;
  }
}

TEST(TarnBinary, HelpShowsTheResidentModesWithExamples) {
  Process help = runTarn({"--help"});
  EXPECT_EQ(help.status, 0);
  // Looks for the example only, so the rest of the help text can change freely.
  EXPECT_NE(help.out.find("tarn -e 'read JSON from \"[1,2]\"' -e 'make JSON from {a:1}'"),
            std::string::npos);
  Process serveHelp = runTarn({"serve", "--help"});
  EXPECT_EQ(serveHelp.status, 0);
  EXPECT_NE(serveHelp.out.find(
                "$ printf 'read JSON from \"[1,2]\"\\nmake JSON from {a:1}\\n' | tarn -q serve"),
            std::string::npos)
      << serveHelp.out;
}

}  // namespace
}  // namespace tarn
