#pragma once
// The cursor's scans (whitespace, a plain string run, digits), inline for the tokeniser's loop and
// the stream's own operations: inline bodies of TarnJsonUTF8Stream::Cursor, for the reader's own
// sources only.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "JSON3/TarnJsonUTF8Stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

[[gnu::always_inline]] inline void TarnJsonUTF8Stream::Cursor::skipWhitespace() noexcept {
  size_t at = _index;
  // Most tokens follow no whitespace or a single byte of it.
  if (at >= _length || !isWhitespace(_bytes[at])) return;
  ++at;
  if (at < _length && isWhitespace(_bytes[at])) {
#if defined(__SSE2__)
    // Indentation comes in long runs of spaces: thirty-two bytes a step, compared with the space
    // alone; a line break or tab among them is stepped over one byte at a time.
    const __m128i space = _mm_set1_epi8(' ');
    while (at + 32 <= _length) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_bytes + at));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_bytes + at + 16));
      const uint32_t spaces = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(low, space))) |
                              uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(high, space))) << 16;
      if (spaces == 0xFFFFFFFF) {
        at += 32;
        continue;
      }
      at += unsigned(__builtin_ctz(~spaces));
      if (!isWhitespace(_bytes[at])) {
        _index = at;
        return;
      }
      ++at;
    }
#endif
    while (at < _length && isWhitespace(_bytes[at])) ++at;
  }
  _index = at;
}

[[gnu::always_inline]] inline bool TarnJsonUTF8Stream::Cursor::scanSimpleString(
    std::string_view& run, bool& wellFormed) noexcept {
  const size_t start = _index;
  size_t at = start;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  for (; at + 16 <= _length; at += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_bytes + at));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, lastControl), chunk);
    __m128i stop = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    // A set high bit marks a byte above 0x7F, which needs the UTF-8 check, unless the bytes
    // are known to be well-formed.
    unsigned special =
        unsigned(_mm_movemask_epi8(stop)) | (unsigned(_mm_movemask_epi8(chunk)) & _uncheckedBytes);
    if (special) {
      at += unsigned(__builtin_ctz(special));
      break;
    }
  }
#endif
  for (; at < _length; ++at) {
    uint8_t byte = _bytes[at];
    if (byte >= 0x80 && _uncheckedBytes) {
      bool found = scanNonAsciiString(_bytes, _length, start, at, run, wellFormed);
      _index = at;
      return found;
    }
    if (isStopByte(byte)) {
      _index = at;
      run = {reinterpret_cast<const char*>(_bytes + start), at - start};
      wellFormed = true;
      return true;
    }
  }
  _index = _length;
  return false;
}

namespace detail {
// The value of eight digit values (0 to 9), one a byte, the first in the lowest byte, after
// shifting `word` so that `count` of them lead: combined pairwise in three multiplications.
[[gnu::always_inline]] inline uint64_t valueOfDigits(uint64_t word, unsigned count) noexcept {
  if (count == 0) return 0;
  uint64_t digits = word << (8 * (8 - count));
  digits = digits * 10 + (digits >> 8);
  return ((digits & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
          ((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
         32;
}
}  // namespace detail

[[gnu::always_inline]] inline bool TarnJsonUTF8Stream::Cursor::skipDigits(
    unsigned& count, uint64_t& value) noexcept {
  if (_length - _index < 8) return false;
  // Eight bytes in one word, the first in the lowest byte. Carries and borrows between bytes
  // only ever spoil bytes after the first one that is no digit, which are not used.
  uint64_t word;
  std::memcpy(&word, _bytes + _index, 8);
  constexpr uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0, threes = 0x3333333333333333;
  uint64_t notDigit =
      ((word & highNibbles) | ((word + 0x0606060606060606) & highNibbles) >> 4) ^ threes;
  count = notDigit ? unsigned(__builtin_ctzll(notDigit)) / 8 : 8;
  value = detail::valueOfDigits(word - 0x3030303030303030, count);
  _index += count;
  return true;
}

[[gnu::always_inline]] inline bool TarnJsonUTF8Stream::Cursor::skipDigitsWide(
    unsigned& count, uint64_t& value) noexcept {
  if (_length - _index < 16) return false;
  uint64_t low, high;
  unsigned digitMask;
#if defined(__SSE2__)
  __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(_bytes + _index)),
                                _mm_set1_epi8('0'));
  // A digit is a byte whose distance from '0' is at most 9.
  digitMask =
      unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits)));
  low = uint64_t(_mm_cvtsi128_si64(digits));
  high = uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(digits, 8)));
#else
  digitMask = 0;
  for (unsigned at = 0; at < 16; ++at)
    if (uint8_t(_bytes[_index + at] - '0') <= 9) digitMask |= 1u << at;
  std::memcpy(&low, _bytes + _index, 8);
  std::memcpy(&high, _bytes + _index + 8, 8);
  low -= 0x3030303030303030;
  high -= 0x3030303030303030;
#endif
  static constexpr uint64_t powersOfTen[] = {1,      10,      100,      1000,     10000,
                                             100000, 1000000, 10000000, 100000000};
  count = unsigned(__builtin_ctz(~digitMask));  // at most 16: bit 16 of the complement is set
  if (count <= 8)
    value = detail::valueOfDigits(low, count);
  else
    value = detail::valueOfDigits(low, 8) * powersOfTen[count - 8] +
            detail::valueOfDigits(high, count - 8);
  _index += count;
  return true;
}

}  // namespace tarn
