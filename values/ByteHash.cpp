#include "values/ByteHash.h"

#include <sys/random.h>
#include <time.h>

namespace tarn::byteHash {

// Until the key is drawn: the fixed words that the hash had before it had a key.
HashKey hashKey{0xA0761D6478BD642FULL, 0xE7037ED1A0B428DBULL};

namespace {

// The first priority that a program may use: before every static initialiser of default
// priority, so that no index is built under one key and searched under another. The fetch
// module finds this key in tarn itself, as it finds every other of tarn's symbols.
[[gnu::constructor(101)]] void drawHashKey() noexcept {
  HashKey drawn;
  if (getrandom(&drawn, sizeof drawn, 0) == ssize_t(sizeof drawn)) {
    hashKey = drawn;
    return;
  }
  // No random source (a kernel or a sandbox without getrandom): what differs from one start to
  // the next, the clock and where the loader placed this process.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  hashKey.first ^= uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ULL + uint64_t(now.tv_sec);
  hashKey.second ^= reinterpret_cast<uintptr_t>(&drawn) ^ reinterpret_cast<uintptr_t>(&hashKey);
}

}  // namespace

}  // namespace tarn::byteHash
