#pragma once
// Runs a program as a child process, with the arguments, standard input and environment given,
// and gives its exit status, standard output and standard error.
//
//   Process run = runProgram("/usr/bin/gdbus", {"call", "--session", ...});
//   EXPECT_EQ(run.out, "('Hello, Ann!',)\n");

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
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

}  // namespace tarn
