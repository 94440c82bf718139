#pragma once
// The hash of byte strings that dictionaries and the memory cache share, and the word load it is
// built on: one header for both, so that neither reaches into the other's internals.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarn::byteHash {

inline uint64_t load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word;
}

// The hash's secret, drawn from the system's random source as the process starts, before any
// other of its initialisation: keys chosen to collide in one process's object index (each
// slot a hash's low bits) collide in no other's, and no key set made in advance floods them.
struct HashKey {
  uint64_t first;
  uint64_t second;
};
extern HashKey hashKey;

// One 64 by 64 to 128-bit product of the words under the key, folded: every input bit reaches
// many output bits.
inline uint64_t mix(uint64_t a, uint64_t b) noexcept {
  __extension__ using Product = unsigned __int128;
  Product product = Product(a ^ hashKey.first) * (b ^ hashKey.second);
  return uint64_t(product) ^ uint64_t(product >> 64);
}

// Sixteen bytes a round; keys are rarely longer than two rounds.
inline uint64_t hashBytes(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  uint64_t h = mix(bytes.size(), 0x8EBC6AF09C88C6E3ULL);
  if (bytes.size() < 8) {
    uint64_t word = 0;
    std::memcpy(&word, p, bytes.size());
    return mix(word ^ h, bytes.size());
  }
  if (bytes.size() <= 16) return mix(load64(p) ^ h, load64(end - 8));
  for (; end - p > 16; p += 16) h = mix(load64(p) ^ h, load64(p + 8));
  // The last sixteen bytes, which may overlap the round before.
  return mix(load64(end - 16) ^ h, load64(end - 8));
}

}  // namespace tarn::byteHash
