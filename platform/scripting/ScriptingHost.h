#pragma once
// The scripting host and the application's entry: turns one command line into one command
// object of a registered class, performs it and prints the reply.
//
//   int main(int argc, char** argv) { return applicationMain(argc, argv); }
//   // tarn make '{name:"Ann"}'   ->  the reply on standard output, exit status 0
//
// Exit status: 0 when the command ran, whatever its reply; 64 for a usage error (a command that
// is not built yet included); 65 for a VALUE that is not valid source syntax or a text argument
// that is not valid UTF-8. Each failure writes one line on standard error.

#include <iosfwd>

#include "platform/scripting/CommandRegistry.h"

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
