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

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ChildProcess.h"

namespace tarn {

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
