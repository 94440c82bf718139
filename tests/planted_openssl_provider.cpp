// A provider that an OpenSSL configuration could name: loading it leaves the file that
// TARN_PLANTED_MARK names, so that a test sees whether anything loaded it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {
__attribute__((constructor)) void markLoaded() {
  const char* mark = std::getenv("TARN_PLANTED_MARK");
  const int marker = mark ? open(mark, O_WRONLY | O_CREAT, 0600) : -1;
  if (marker >= 0) close(marker);
}
}  // namespace

extern "C" int OSSL_provider_init(const void*, const void*, const void**, void**) { return 0; }
