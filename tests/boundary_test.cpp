// The command boundary: an exception in a command, memory exhausted included, ends that command
// with the empty reply and a log line, never the process; a reply that cannot be written ends
// tarn with exit status 74 and one line on standard error.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <csignal>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "app/CommandLine.h"
#include "app/readJSONToRecord.h"
#include "host/scripting/ScriptingHost.h"
#include "platform/SystemLog.h"
#include "tests/LoopbackServers.h"
#include "tests/TarnProcess.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// How the child's standard output is set up, and the address space it may use.
struct Child {
  const char* output = nullptr;  // a path such as /dev/full; nullptr: a file read back
  bool readerGone = false;       // a pipe whose reader has gone, instead
  rlim_t addressSpace = RLIM_INFINITY;
  const char* input = nullptr;  // a path such as /dev/zero for standard input; nullptr: the text
};

// Runs the tarn binary with standard input from `input`, as the child says.
Process runTarnAs(const Child& child, const std::vector<std::string>& arguments,
                  const std::string& input) {
  const std::string base = testing::TempDir() + "tarn-boundary-" + std::to_string(getpid());
  const std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  std::ofstream(inPath, std::ios::binary) << input;
  int gone[2];
  if (pipe(gone) != 0) std::abort();
  close(gone[0]);
  std::vector<char*> argv = {const_cast<char*>(TARN_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string outputPath = child.output ? child.output : outPath;
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{child.addressSpace, child.addressSpace};
    const int out =
        child.readerGone ? gone[1] : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (setrlimit(RLIMIT_AS, &limit) != 0 ||
        dup2(open(child.input ? child.input : inPath.c_str(), O_RDONLY), 0) < 0 ||
        dup2(out, 1) < 0 || dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2) < 0)
      _exit(127);
    execv(TARN_BINARY, argv.data());
    _exit(127);
  }
  close(gone[1]);
  int status = -1;
  if (waitpid(pid, &status, 0) == pid)
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  Process result{status, readFile(outPath), readFile(errPath)};
  for (const std::string& path : {inPath, outPath, errPath}) unlink(path.c_str());
  return result;
}

TEST(Tarn, AReplyThatCannotBeWrittenEndsWithStatus74) {
  const std::string statements = "read JSON from \"[1]\"\nmake JSON from {a:1}\n";
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "read JSON from \"[1]\"\n";
  // A reply of many pieces, printed as it is made.
  std::string longList = "{";
  for (int i = 0; i < 100000; ++i) longList += "\"element\", ";
  longList += "1}";
  struct Case {
    const char* name;
    const char* output;
    std::vector<std::string> arguments;
    std::string input;
    const char* problem;
  } cases[] = {
      {"read, output full", "/dev/full", {"-q", "read", "[1,2]"}, "", "No space left on device"},
      {"make, output full", "/dev/full", {"-q", "make", "{a:1}"}, "", "No space left on device"},
      {"-e, output full",
       "/dev/full",
       {"-q", "-e", "read JSON from \"[1]\""},
       "",
       "No space left on device"},
      {"serve, output full", "/dev/full", {"-q", "serve"}, statements, "No space left on device"},
      {"read, reader gone", nullptr, {"-q", "read", "[1,2]"}, "", "Broken pipe"},
      {"make of a long list, output full",
       "/dev/full",
       {"-q", "make", "-"},
       longList,
       "No space left on device"},
      {"make of a long list, reader gone", nullptr, {"-q", "make", "-"}, longList, "Broken pipe"},
      {"serve, reader gone", nullptr, {"-q", "serve"}, many, "Broken pipe"},
  };
  for (const Case& c : cases) {
    const Process run = runTarnAs({c.output, c.output == nullptr}, c.arguments, c.input);
    EXPECT_EQ(run.status, 74) << c.name;
    EXPECT_EQ(run.err, "tarn: the reply could not be written: " + std::string(c.problem) + "\n")
        << c.name;
  }
}

TEST(Tarn, AReaderThatHasGoneStopsServeWhateverTheParentDidWithSIGPIPE) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "read JSON from \"[1]\"\n";
  for (auto disposition : {SIG_IGN, SIG_DFL}) {
    auto previous = std::signal(SIGPIPE, disposition);  // the child inherits it through exec
    const Process run = runTarnAs({nullptr, true}, {"serve"}, many);
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(run.status, 74);
    // One line: serving stopped at the first failed write.
    EXPECT_EQ(run.err, "tarn: the reply could not be written: Broken pipe\n");
  }
}

// The sanitizers reserve more address space than any limit here leaves.
#if defined(TARN_SANITIZED)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr rlim_t addressSpaceLimit = rlim_t(300) << 20;
constexpr size_t ones = 10'000'000;  // "[1,1,...]": 20 MB of text, many times that as a tree

std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  std::string text(open);
  text.reserve(ones * (item.size() + 1) + 2);
  for (size_t i = 0; i < ones; ++i) (text += item) += ',';
  text.back() = close.front();
  return text;
}

TEST(Tarn, EachCommandEndsWithTheEmptyReplyWhenMemoryRunsOut) {
  if (sanitized) GTEST_SKIP() << "an address-space limit and the sanitizers exclude each other";
  const std::string document = repeated("[", "1", "]");
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/big", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(document, "application/octet-stream");
    });
  });
  const std::string statements =
      "read JSON from \"[0]\"\nread JSON from \"" + document + "\"\nread JSON from \"[1]\"\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
  } cases[] = {
      {"read", {"read", "-"}, document, "\n"},
      {"make", {"make", "-"}, repeated("{", "1", "}"), "\n"},
      {"fetch", {"fetch", server.url("/big")}, "", "\n"},
      {"serve answers the next statement", {"serve"}, statements, "{0}\n\"\"\n{1}\n"},
  };
  for (const Case& c : cases) {
    const Process run = runTarnAs({nullptr, false, addressSpaceLimit}, c.arguments, c.input);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_THAT(run.err, HasSubstr(" ended with an exception: std::bad_alloc\n")) << c.name;
  }
}

// The gzip body of about 260 KB that inflates to 268 MB of "[1,1,...]", just under the largest
// response: a tree of 2 GB, and the reader's stack of the array's elements as much again.
std::string inflatingOnes() {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string compressed;
  const std::string block = [] {
    std::string ones;
    for (int i = 0; i < 1 << 19; ++i) ones += "1,";
    return ones;
  }();
  auto deflateSome = [&](const std::string& text, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    char out[1 << 16];
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, flush);
      compressed.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  deflateSome("[", Z_NO_FLUSH);
  for (int i = 0; i < 255; ++i) deflateSome(block, Z_NO_FLUSH);
  deflateSome("1]", Z_FINISH);
  deflateEnd(&stream);
  return compressed;
}

// The trees that fetches read are bounded, not only the bodies: one that would pass the bound
// (4 times the maximum size: 1 GiB) fails with its reason, within an address space that the
// tree itself would not fit in, and no signal ends it.
TEST(Tarn, AFetchedTreePastItsBoundFailsWithItsReasonNotASignal) {
  if (sanitized) GTEST_SKIP() << "an address-space limit and the sanitizers exclude each other";
  const std::string body = inflatingOnes();
  RawServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: "
      "gzip\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body,
      false);
  const Process run =
      runTarnAs({nullptr, false, rlim_t(2500) << 20}, {"-q", "fetch", server.url()}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.err,
            "the value would take more than the 1073741824 bytes of memory that the trees being "
            "read may take\n");
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const double peakMiB = double(usage.ru_maxrss) / 1024;
  std::cerr << "peak resident of the fetch: " << peakMiB << " MiB\n";
  // the bound, and the body as it arrived and once decoded
  EXPECT_LT(peakMiB, 1024 + 2 * 256);
}

// What cannot be held or has no end is refused with a message and a status, never a signal;
// serving answers the line it cannot hold and goes on at the next.
TEST(Tarn, InputThatMemoryCannotHoldEndsWithAMessageAndAStatus) {
  if (sanitized) GTEST_SKIP() << "an address-space limit and the sanitizers exclude each other";
  const std::string unholdable = "read JSON from \"" + std::string(200 << 20, 'x') + "\"";
  const std::string statements =
      "read JSON from \"[0]\"\n" + unholdable + "\nread JSON from \"[1]\"\n";
  const char* folder = "/";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    const char* inputPath;
    int status;
    std::string out;
    std::string errPart;  // the log line, or the start of the one error line
  } cases[] = {
      {"serve, a line memory cannot hold",
       {"serve"},
       statements,
       nullptr,
       0,
       "{0}\nerror \"line 2: the statement cannot be held in memory\" number -108\n{1}\n",
       "] The statement of line 2 is skipped: the statement cannot be held in memory\n"},
      {"a script file without end",
       {"/dev/zero"},
       "",
       nullptr,
       64,
       "",
       "tarn: cannot read the script file /dev/zero: "},
      {"a password file without end",
       {"fetch", "http://127.0.0.1:1/", "--user-name", "ann", "--user-password-file", "/dev/zero"},
       "",
       nullptr,
       64,
       "",
       "tarn: cannot read the password file /dev/zero: it holds more than 65536 bytes\n"},
      {"serve, standard input that cannot be read",
       {"-q", "serve"},
       "",
       folder,
       74,
       "",
       "tarn: standard input could not be read: Is a directory\n"},
      {"read, standard input that cannot be read",
       {"-q", "read"},
       "",
       folder,
       74,
       "",
       "tarn: standard input could not be read: Is a directory\n"},
  };
  for (const Case& c : cases) {
    const Process run =
        runTarnAs({nullptr, false, addressSpaceLimit, c.inputPath}, c.arguments, c.input);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_THAT(run.err, HasSubstr(c.errPart)) << c.name;
    EXPECT_EQ(lines(run.err).size(), 1u) << c.name << ": " << run.err;
  }
}

// Throws what it is told; the other commands are the application's own.
class ThrowingCommand : public ScriptCommand {
 public:
  explicit ThrowingCommand(std::function<void()> raise) : raise_(std::move(raise)) {}
  ScriptResult performDefaultImplementation() override {
    raise_();
    return std::string("unreachable");
  }

 private:
  std::function<void()> raise_;
};

TEST(ScriptingHost, ACommandThatThrowsRepliesEmptyAndServingGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* logged;
  } cases[] = {
      {"memory exhausted", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"a standard exception", [] { throw std::runtime_error("no more"); }, "no more"},
      {"anything else", [] { throw 42; }, "not a std::exception"},
  };
  for (const Case& c : cases) {
    CommandRegistry registry;
    registry.registerClass("makeJSONFromRecord",
                           [&] { return std::make_unique<ThrowingCommand>(c.raise); });
    registry.registerClass<readJSONToRecord>("readJSONToRecord");
    const char* argv[] = {"tarn", "serve"};
    std::istringstream in("make JSON from {a:1}\nread JSON from \"[1]\"\n");
    std::ostringstream out, err;
    ScopedLogCapture capture;
    ScriptingHost host(commandLineDefinition(), registry, in, out, err);
    EXPECT_EQ(host.run(2, argv), exitSuccess) << c.name;
    EXPECT_EQ(out.str(), "\"\"\n{1}\n") << c.name;
    EXPECT_EQ(err.str(), "") << c.name;
    EXPECT_THAT(capture.lines(),
                ElementsAre("makeJSONFromRecord ended with an exception: " + std::string(c.logged)))
        << c.name;
  }
}

}  // namespace
}  // namespace tarn
