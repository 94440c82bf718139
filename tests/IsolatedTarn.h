#pragma once
// Runs the built tarn binary (TARN_BINARY) in a mount namespace of its own, so that a test can
// take away /proc or put a socket at /dev/log for that one process, as a chroot or a stuck logger
// would. Needs the right to unshare (root); isolationProblem() says why not, for a skip.
//
//   const IsolatedRun run = runIsolatedTarn({"fetch", url}, {.hideProc = true});
//   EXPECT_EQ(run.process.status, 0);

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/TarnProcess.h"

namespace tarn {

struct Isolation {
  bool hideProc = false;           // an empty /proc: no /proc/self/exe
  bool unreadLogSocket = false;    // /dev/log a datagram socket that nobody reads
  std::string directory;           // the child's current folder; empty: the test's
  std::chrono::seconds limit{60};  // the child is killed past this, so a hang fails the test
};

struct IsolatedRun {
  Process process;
  bool killed = false;  // it outlived the limit
};

namespace isolated_detail {

// Only system calls between fork and exec: another thread of the test may hold malloc's lock.
[[noreturn]] inline void enterAndExec(const Isolation& isolation, const std::string& inPath,
                                      const std::string& outPath, const std::string& errPath,
                                      const std::vector<char*>& argv) {
  const auto fail = [] { _exit(126); };
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    fail();
  if (isolation.hideProc && mount("none", "/proc", "tmpfs", 0, nullptr) != 0) fail();
  if (isolation.unreadLogSocket) {
    // A /dev of its own with /dev/null in it, and the socket left open across exec.
    if (mount("none", "/dev", "tmpfs", 0, nullptr) != 0 ||
        mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)) != 0)
      fail();
    const int log = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (log < 0 || bind(log, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      fail();
  }
  if (!isolation.directory.empty() && chdir(isolation.directory.c_str()) != 0) fail();
  if (dup2(open(inPath.c_str(), O_RDONLY), 0) < 0 ||
      dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1) < 0 ||
      dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2) < 0)
    fail();
  execv(TARN_BINARY, argv.data());
  fail();
  __builtin_unreachable();
}

}  // namespace isolated_detail

// Why a test cannot isolate a process here; empty when it can.
inline std::string isolationProblem() {
  const pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ""
                                                       : "no right to unshare a mount namespace";
}

inline IsolatedRun runIsolatedTarn(const std::vector<std::string>& arguments,
                                   const Isolation& isolation, const std::string& input = "") {
  const std::string base = testing::TempDir() + "tarn-isolated-" + std::to_string(getpid());
  const std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  std::ofstream(inPath, std::ios::binary) << input;
  std::vector<char*> argv = {const_cast<char*>(TARN_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) isolated_detail::enterAndExec(isolation, inPath, outPath, errPath, argv);
  IsolatedRun run{{-1, "", ""}};
  const auto deadline = std::chrono::steady_clock::now() + isolation.limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.killed = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) run.process.status = WEXITSTATUS(status);
  run.process.out = readFile(outPath);
  run.process.err = readFile(errPath);
  for (const std::string& path : {inPath, outPath, errPath}) unlink(path.c_str());
  return run;
}

}  // namespace tarn
