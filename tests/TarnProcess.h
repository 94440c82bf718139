#pragma once
// Runs the built tarn binary (TARN_BINARY, defined by the test target) as a child process and
// gives its exit status, standard output and standard error, with the log lines' messages.
//
//   Process run = runTarn({"fetch", url, "--user-name", "ann"}, "",
//                         {{"TARN_USER_PASSWORD", "pw"}});
//   EXPECT_EQ(run.status, 0);
//   EXPECT_EQ(logMessages(run.err), (std::vector<std::string>{"Data retrieved from URL is: [1]"}));

#include <fcntl.h>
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

}  // namespace tarn
