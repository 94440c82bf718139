#pragma once
// The scripting host and the application's entry: turns a command line into command objects of
// the registered classes, performs them one at a time and prints the replies: one command
// (make, read, fetch), the statements of -e lines or a script file, or those of standard input
// as they arrive (serve).
//
//   int main(int argc, char** argv) { return applicationMain(argc, argv); }
//   // tarn make '{name:"Ann"}'                        ->  the reply, exit status 0
//   // printf 'read JSON from "[1]"\n' | tarn serve    ->  {1}
//
// Exit status: 0 when the commands ran, whatever their replies; 64 for a usage error (a command
// whose class is not registered, or a script file that cannot be read, included); 65 for a VALUE
// that is not valid source syntax, a text argument or script that is not valid UTF-8, and a script
// or serve in which a statement was refused (the others still run). Each refusal writes one
// line on standard error.

#include <iosfwd>

#include "host/scripting/CommandRegistry.h"

namespace tarn {

inline constexpr int exitSuccess = 0;
inline constexpr int exitUsage = 64;
inline constexpr int exitDataError = 65;

class ScriptingHost {
 public:
  ScriptingHost(const CommandRegistry& registry, std::istream& in, std::ostream& out,
                std::ostream& err)
      : registry_(registry), in_(in), out_(out), err_(err) {}

  int run(int argc, const char* const* argv);

 private:
  const CommandRegistry& registry_;
  std::istream& in_;
  std::ostream& out_;
  std::ostream& err_;
};

// Runs the host on the process's own streams with the shared registry.
int applicationMain(int argc, char** argv);

}  // namespace tarn
