// The module of the unwinding probe, linked as the fetch and bus modules are.
#include <stdexcept>
#include <string>

#include "tests/UnwindingProbe.h"

namespace {

struct Cleanup {
  int* count;
  ~Cleanup() { ++*count; }
};

}  // namespace

void probeThrough(int* cleanups, void (*call)()) {
  Cleanup cleanup{cleanups};
  call();
}

void probeThrow(int* cleanups) {
  Cleanup cleanup{cleanups};
  throw std::runtime_error("thrown in the module");
}

void probeRethrow(int* cleanups, void (*call)()) {
  Cleanup cleanup{cleanups};
  try {
    call();
  } catch (...) {
    throw;
  }
}

int probeKeep() {
  int cleanups = 0;
  try {
    probeThrow(&cleanups);
  } catch (const std::runtime_error& error) {
    return cleanups == 1 && std::string(error.what()) == "thrown in the module";
  }
  return 0;
}
