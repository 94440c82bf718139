// A library planted where a relative module path would lead: loading it leaves a file named
// "planted-module-ran" in the current folder, and its entry registers no command.
#include <fcntl.h>
#include <unistd.h>

namespace {
__attribute__((constructor)) void markLoaded() {
  const int marker = open("planted-module-ran", O_WRONLY | O_CREAT, 0600);
  if (marker >= 0) close(marker);
}
}  // namespace

extern "C" void tarnRegisterFetchCommand(void*) {}
