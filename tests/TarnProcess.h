#pragma once
// Runs the built tarn binary (TARN_BINARY, defined by the test target) as a child process and
// gives its exit status, standard output and standard error, with the log lines' messages.
//
//   Process run = runTarn({"fetch", url, "--user-name", "ann"}, "",
//                         {{"TARN_USER_PASSWORD", "pw"}});
//   EXPECT_EQ(run.status, 0);
//   EXPECT_EQ(logMessages(run.err), (std::vector<std::string>{"Data retrieved from URL is: [1]"}));
//
// PipedTarn drives a tarn that runs on, a line at a time, as a client at the other end of its
// pipes would:
//
//   PipedTarn serving({"-q", "serve"});
//   serving.send("read JSON from \"[1]\"");
//   serving.reply();    // "{1}", or "(no reply)" when none came within ten seconds
//   serving.finish();   // closes its standard input and gives the exit status

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tarn {

inline std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Process {
  int status;
  std::string out;
  std::string err;
};

// This process's environment, with the variables given set or replaced.
inline std::vector<std::string> childEnvironment(
    const std::map<std::string, std::string>& environment) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    if (!environment.contains(text.substr(0, text.find('=')))) entries.push_back(text);
  }
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

// Runs the program with the arguments, standard input and environment, its output kept in
// files.
inline Process runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& input = "",
                          const std::map<std::string, std::string>& environment = {}) {
  std::string base = testing::TempDir() + "tarn-e2e-" + std::to_string(getpid());
  std::string inPath = base + ".in", outPath = base + ".out", errPath = base + ".err";
  std::ofstream(inPath, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environmentEntries = childEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& entry : environmentEntries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    status = WEXITSTATUS(status);
  Process result{status, readFile(outPath), readFile(errPath)};
  for (const std::string& path : {inPath, outPath, errPath}) unlink(path.c_str());
  return result;
}

// Runs build/app/tarn so.
inline Process runTarn(const std::vector<std::string>& arguments, const std::string& input = "",
                       const std::map<std::string, std::string>& environment = {}) {
  return runProgram(TARN_BINARY, arguments, input, environment);
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

// A mirrored log line: "YYYY-MM-DD HH:MM:SS.mmm tarn[PID:TID] MESSAGE".
inline std::string logMessage(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tarn\[\d+:\d+\] (.*)$)");
  std::smatch match;
  return std::regex_match(line, match, stamp) ? match[1].str() : "(not a log line) " + line;
}

// The messages of the log lines mirrored on standard error.
inline std::vector<std::string> logMessages(const std::string& err) {
  std::vector<std::string> messages;
  for (const std::string& line : lines(err)) messages.push_back(logMessage(line));
  return messages;
}

// tarn on two pipes, driven a line at a time; its standard error is the test's.
class PipedTarn {
 public:
  explicit PipedTarn(const std::vector<std::string>& arguments) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
      posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv = {const_cast<char*>(TARN_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TARN_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~PipedTarn() {
    endInput();
    if (out_ >= 0) close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The line and its line break.
  void send(const std::string& line) { sendText(line + "\n"); }
  void sendText(const std::string& text) {
    EXPECT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
  }

  // The next line of standard output; "(no reply)" when none comes within `seconds`.
  std::string reply(int seconds = 10) {
    while (true) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      pollfd ready = {out_, POLLIN, 0};
      char chunk[4096];
      ssize_t got = poll(&ready, 1, seconds * 1000) == 1 ? read(out_, chunk, sizeof chunk) : -1;
      if (got <= 0) return "(no reply)";
      buffered_.append(chunk, size_t(got));
    }
  }

  // Closes its standard input and gives the exit status.
  int finish() {
    endInput();
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
      status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace tarn
