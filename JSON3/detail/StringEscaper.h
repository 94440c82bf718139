#pragma once
// The writer's string escaper: a string's bytes copied 16 at a time (SSE2 where there is one)
// while they are scanned for the bytes that need an escape. For the writer's own sources only.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "JSON3/TarnJsonStreamWriterAccumulator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn::detail {

// A byte needs an escape when it is a quote, a backslash or a control byte. Bytes count as
// signed, so only 0x00 to 0x1F are control bytes: the bytes of multi-byte UTF-8 sequences (0x80
// and up) always pass unchanged, as do "/" and 0x7F.
constexpr size_t blockSize = 16;
#if defined(__SSE2__)
struct Block {
  __m128i bytes;

  static Block load(const char* from) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))};
  }
  // The first `length` (below 16) bytes, from loads that stay inside them and that overlap where
  // needed; the other bytes of the block are undefined.
  static Block loadPartial(const char* from, size_t length) {
    uint64_t low = 0, high = 0;
    if (length >= 8) {
      low = loadWord<uint64_t>(from);
      if (length > 8) high = loadWord<uint64_t>(from + length - 8) >> (8 * (16 - length));
    } else if (length >= 4) {
      uint64_t last = uint64_t(loadWord<uint32_t>(from + length - 4)) >> (8 * (8 - length));
      low = loadWord<uint32_t>(from) | last << 32;
    } else if (length > 0) {
      low = uint8_t(from[0]) | uint64_t(uint8_t(from[length / 2])) << 8 |
            uint64_t(uint8_t(from[length - 1])) << 16;
    }
    return {_mm_set_epi64x(int64_t(high), int64_t(low))};
  }
  void store(char* to) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes); }
  unsigned escapeMask() const {
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
  }

 private:
  template <typename Word>
  static Word loadWord(const char* from) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
  }
};
#else
struct Block {
  char bytes[blockSize];

  static Block load(const char* from) { return loadPartial(from, blockSize); }
  static Block loadPartial(const char* from, size_t length) {
    Block block;
    std::memset(block.bytes, ' ', blockSize);
    std::memcpy(block.bytes, from, length);
    return block;
  }
  void store(char* to) const { std::memcpy(to, bytes, blockSize); }
  unsigned escapeMask() const {
    unsigned mask = 0;
    for (size_t at = 0; at < blockSize; ++at)
      if (uint8_t(bytes[at]) < 0x20 || bytes[at] == '"' || bytes[at] == '\\') mask |= 1u << at;
    return mask;
  }
};
#endif

constexpr size_t longestEscape = 6;

inline char* appendEscape(char* out, char byte) {
  static constexpr char shortForms[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};
  static constexpr char hexDigits[] = "0123456789abcdef";
  *out++ = '\\';
  if (byte == '"' || byte == '\\') {
    *out++ = byte;
  } else if (char shortForm = shortForms[uint8_t(byte)]) {
    *out++ = shortForm;
  } else {
    std::memcpy(out, "u00", 3);
    out[3] = hexDigits[uint8_t(byte) >> 4];
    out[4] = hexDigits[uint8_t(byte) & 0xF];
    out += 5;
  }
  return out;
}

// Copies the bytes from `at` on to `out` up to the first that needs an escape, or to `end`, a
// block of 16 at a time: each block is stored whole while it is scanned, and what lies past an
// escape or past the end is room, written over next. A run of 16 bytes or more ends with the
// block of its last 16 bytes, stored over the copy of those before them; a shorter run is loaded
// in pieces that stay inside it. Gives the place where the copy stopped and moves `out` past the
// copy. The room holds what is left and one block.
[[gnu::always_inline]] inline const char* copyUpToEscape(const char* at, const char* end,
                                                         char*& out) {
  size_t left = size_t(end - at);
  if (left >= blockSize) {
    for (;;) {
      Block block = Block::load(at);
      block.store(out);
      if (unsigned mask = block.escapeMask()) {
        size_t clean = size_t(std::countr_zero(mask));
        out += clean;
        return at + clean;
      }
      at += blockSize;
      out += blockSize;
      left -= blockSize;
      if (left < blockSize) break;
    }
    if (left == 0) return at;
    size_t back = blockSize - left;
    Block block = Block::load(end - blockSize);
    block.store(out - back);
    unsigned mask = block.escapeMask() >> back;
    size_t clean = mask ? size_t(std::countr_zero(mask)) : left;
    out += clean;
    return at + clean;
  }
  Block block = Block::loadPartial(at, left);
  block.store(out);
  unsigned mask = block.escapeMask() & ((1u << left) - 1);
  size_t clean = mask ? size_t(std::countr_zero(mask)) : left;
  out += clean;
  return at + clean;
}

// Whether escapes are dense: at least `count` bytes that need one among the first 64 from the first
// escape on. Only then does a copy of the encoded form from a cache cost less than escaping anew.
inline bool hasEscapesAtLeast(std::string_view fromEscape, int count) {
  constexpr size_t sample = 4 * blockSize;
  size_t length = std::min(fromEscape.size(), sample);
  // The masks of the blocks side by side, counted at once: without a population-count
  // instruction each count is a call.
  uint64_t masks = 0;
  for (size_t at = 0; at < length; at += blockSize) {
    size_t left = length - at;
    bool whole = left >= blockSize;
    const char* from = fromEscape.data() + at;
    unsigned mask = (whole ? Block::load(from) : Block::loadPartial(from, left)).escapeMask();
    if (!whole) mask &= (1u << left) - 1;
    masks |= uint64_t(mask) << at;
  }
  return std::popcount(masks) >= count;
}

// The opening quote and the bytes up to the first that needs an escape; when none does, the whole
// string and its closing quote. Gives how many bytes of the string were written.
[[gnu::always_inline]] inline size_t appendUpToEscape(TarnJsonStreamWriterAccumulator& buffer,
                                                      std::string_view utf8) {
  const char* end = utf8.data() + utf8.size();
  char* out = buffer.reserve(utf8.size() + 2 + blockSize);
  *out++ = '"';
  const char* stop = copyUpToEscape(utf8.data(), end, out);
  if (stop == end) *out++ = '"';
  buffer.commit(out);
  return size_t(stop - utf8.data());
}

// The rest of a string from a byte that needs an escape, escaped, and the closing quote.
inline void appendFromEscape(TarnJsonStreamWriterAccumulator& buffer, std::string_view rest) {
  const char* at = rest.data();
  const char* end = at + rest.size();
  char* out;
  do {
    // The room holds what is left, the longest escape, the closing quote and one block.
    out = buffer.reserve(size_t(end - at) + longestEscape + 1 + blockSize);
    out = appendEscape(out, *at++);
    at = copyUpToEscape(at, end, out);
    buffer.commit(out);
  } while (at != end);
  *out++ = '"';
  buffer.commit(out);
}

}  // namespace tarn::detail
