// Exceptions that cross between an executable linked as tarn is (the C++ runtime inside, offered
// to what it loads) and a module linked as the fetch and bus modules are (the shared libstdc++
// beside it): thrown on each side, through cleanups on each side, caught on each side.
//
//   unwinding_probe MODULE     exits 0 when every exception arrives whole, else names the case

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/UnwindingProbe.h"

namespace {

int cleanups = 0;
decltype(probeThrough)* throughModule = nullptr;

struct Cleanup {
  ~Cleanup() { ++cleanups; }
};

[[noreturn]] void throwHere() {
  Cleanup cleanup;
  throw std::runtime_error("thrown in the probe");
}

// What `run` threw and the cleanups that ran, as "what/count".
template <typename Run>
std::string outcome(Run run) {
  cleanups = 0;
  try {
    run();
  } catch (const std::exception& exception) {
    return exception.what() + ("/" + std::to_string(cleanups));
  }
  return "nothing thrown/" + std::to_string(cleanups);
}

template <typename Entry>
Entry* find(void* module, const char* name) {
  return reinterpret_cast<Entry*>(dlsym(module, name));
}

}  // namespace

int main(int argc, char** argv) {
  void* module = argc == 2 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
  auto* through = throughModule =
      module ? find<decltype(probeThrough)>(module, "probeThrough") : nullptr;
  auto* thrown = module ? find<decltype(probeThrow)>(module, "probeThrow") : nullptr;
  auto* rethrown = module ? find<decltype(probeRethrow)>(module, "probeRethrow") : nullptr;
  auto* kept = module ? find<decltype(probeKeep)>(module, "probeKeep") : nullptr;
  if (!through || !thrown || !rethrown || !kept) {
    std::fprintf(stderr, "unwinding_probe: cannot load the module: %s\n", dlerror());
    return 2;
  }
  const struct Case {
    const char* name;
    std::string outcome;
    std::string expected;
  } cases[] = {
      {"thrown here, through the module", outcome([&] { through(&cleanups, throwHere); }),
       "thrown in the probe/2"},
      {"thrown in the module, through here", outcome([&] {
         Cleanup cleanup;
         thrown(&cleanups);
       }),
       "thrown in the module/2"},
      {"thrown here, caught and thrown again by the module",
       outcome([&] { rethrown(&cleanups, throwHere); }), "thrown in the probe/2"},
      {"thrown here, through the module, through here, through the module", outcome([&] {
         through(&cleanups, [] {
           Cleanup cleanup;
           throughModule(&cleanups, throwHere);
         });
       }),
       "thrown in the probe/4"},
      {"thrown and caught in the module", kept() ? "caught whole" : "lost", "caught whole"},
  };
  int failures = 0;
  for (const Case& c : cases)
    if (c.outcome != c.expected) {
      std::fprintf(stderr, "unwinding_probe: %s: %s, expected %s\n", c.name, c.outcome.c_str(),
                   c.expected.c_str());
      ++failures;
    }
  return failures ? 1 : 0;
}
