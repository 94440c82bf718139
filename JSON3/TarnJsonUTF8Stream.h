#pragma once
// The bytes of JSON text that have arrived and are not yet consumed, with a read position into
// them: the tokeniser's byte-level reading (look, step, skip whitespace, compare, cut a string).
//
//   TarnJsonUTF8Stream stream;
//   stream.appendData("\"caf\xC3\xA9\" ");
//   stream.skip();                         // past the opening quotation mark
//   std::optional<Value> run;
//   stream.getSimpleString(run);           // true: *run is "café"; the position is on the "
//   stream.appendData("[");                // drops the bytes before the position first
//
// Nothing here fails: running out of bytes is a false result, ill-formed UTF-8 an absent string.
// A byte is handed out as a 16-bit unit by sign extension (0xC3 gives 0xFFC3), so no byte above
// 0x7F ever equals an ASCII character and every one of them compares above 0x1F.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "values/Value.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

class TarnJsonUTF8Stream {
 public:
  // The buffered bytes and the read position as a small value, for a reading loop that keeps
  // them in registers: take one with cursor(), read with it, and give its position back with
  // setIndex before the stream itself is used again. Its operations are the stream's own.
  class Cursor {
   public:
    bool getUnichar(uint16_t& unit) const noexcept {
      if (_index >= _length) return false;
      unit = unitOf(_bytes[_index]);
      return true;
    }
    bool getNextUnichar(uint16_t& unit) noexcept {
      ++_index;
      return getUnichar(unit);
    }
    inline bool scanSimpleString(std::string_view& run, bool& wellFormed) noexcept;
    inline bool skipDigits(unsigned& count, uint64_t& value) noexcept;
    inline bool skipDigitsWide(unsigned& count, uint64_t& value) noexcept;
    void skip() noexcept { ++_index; }
    inline void skipWhitespace() noexcept;
    bool haveRemainingCharacters(size_t count) const noexcept { return _length - _index >= count; }
    bool skipCharactersLength(const char* characters, size_t length) noexcept {
      if (std::memcmp(_bytes + _index, characters, length) != 0) return false;
      _index += length;
      return true;
    }
    size_t index() const noexcept { return _index; }
    void setIndex(size_t index) noexcept { _index = index; }
    size_t length() const noexcept { return _length; }

   private:
    friend class TarnJsonUTF8Stream;
    const uint8_t* _bytes;
    size_t _length;
    size_t _index;
  };

  TarnJsonUTF8Stream();
  TarnJsonUTF8Stream(const TarnJsonUTF8Stream&) = delete;
  TarnJsonUTF8Stream& operator=(const TarnJsonUTF8Stream&) = delete;

  // Drops the bytes before the position (the position becomes 0), then appends a copy of the data.
  void appendData(std::string_view data);
  // The same as appendData, except that the stream may read the caller's bytes in place; they
  // must stay valid until keepUnconsumedBytes(), which must come before the next append.
  void borrowData(std::string_view data);
  // Copies the bytes from the position on into the stream's own buffer, where they start at
  // position 0 (what the next append would do anyway), and lets go of the caller's bytes.
  void keepUnconsumedBytes();

  Cursor cursor() const noexcept { return _read; }

  // True when there is a current byte; writes its unit. Does not move.
  bool getUnichar(uint16_t& unit) const noexcept { return _read.getUnichar(unit); }
  // Steps one byte forward, whatever follows, then looks.
  bool getNextUnichar(uint16_t& unit) noexcept { return _read.getNextUnichar(unit); }
  // Scans a run of plain string bytes up to a stop byte (0x00 to 0x1F, quotation mark,
  // backslash), which is left current. False, with the position at the length, when the buffer
  // ends first; otherwise true, with the run as a string, or absent when it is not well-formed
  // UTF-8.
  bool getSimpleString(std::optional<Value>& string);
  // The scan behind getSimpleString, without making a string: the run's bytes (valid until the
  // next append) and whether they are well-formed UTF-8.
  bool scanSimpleString(std::string_view& run, bool& wellFormed) noexcept {
    return _read.scanSimpleString(run, wellFormed);
  }
  // Steps over the ASCII digits among the next eight bytes, up to the first byte that is none:
  // their count (0 to 8) and their value. False, without moving, when fewer than eight remain.
  bool skipDigits(unsigned& count, uint64_t& value) noexcept {
    return _read.skipDigits(count, value);
  }
  // The same over the next sixteen bytes (count 0 to 16).
  bool skipDigitsWide(unsigned& count, uint64_t& value) noexcept {
    return _read.skipDigitsWide(count, value);
  }
  // Only past a byte that is there.
  void skip() noexcept { _read.skip(); }
  // Steps over tab, line feed, carriage return and space; nothing else is whitespace.
  void skipWhitespace() noexcept { _read.skipWhitespace(); }
  bool haveRemainingCharacters(size_t count) const noexcept {
    return _read.haveRemainingCharacters(count);
  }
  // Only after haveRemainingCharacters(length). Steps past the bytes when they are equal.
  bool skipCharactersLength(const char* characters, size_t length) noexcept {
    return _read.skipCharactersLength(characters, length);
  }
  // The bytes of a range inside the buffer as a string, or absent when not well-formed UTF-8.
  std::optional<Value> stringWithRange(size_t start, size_t length) const;
  size_t index() const noexcept { return _read._index; }
  // Only a position that index() gave since the last append.
  void setIndex(size_t index) noexcept { _read._index = index; }

 private:
  static uint16_t unitOf(uint8_t byte) noexcept { return uint16_t(int16_t(int8_t(byte))); }
  static bool isWhitespace(uint8_t byte) noexcept {
    constexpr uint64_t set =
        uint64_t(1) << '\t' | uint64_t(1) << '\n' | uint64_t(1) << '\r' | uint64_t(1) << ' ';
    return byte <= ' ' && (set >> byte & 1);
  }
  static bool isStopByte(uint8_t byte) noexcept {
    return byte < 0x20 || byte == '"' || byte == '\\';
  }
  // Finishes a scan of the run from `start` that met a byte above 0x7F at `at`, checking the
  // UTF-8 as it goes; `at` ends on the stop byte, or at the length when the result is false.
  static bool scanNonAsciiString(const uint8_t* bytes, size_t length, size_t start, size_t& at,
                                 std::string_view& run, bool& wellFormed) noexcept;
  void reserve(size_t capacity);
  bool borrowing() const noexcept { return _read._bytes != _data.get(); }

  Cursor _read;
  std::unique_ptr<uint8_t[]> _data;
  size_t _capacity;
};

// The scans run once per token; they live here so that the tokeniser's loops can inline them.

inline void TarnJsonUTF8Stream::Cursor::skipWhitespace() noexcept {
  size_t at = _index;
  // Most tokens follow no whitespace or a single byte of it.
  if (at >= _length || !isWhitespace(_bytes[at])) return;
  ++at;
  if (at < _length && isWhitespace(_bytes[at])) {
#if defined(__SSE2__)
    // Indentation comes in long runs: sixteen bytes at a time.
    const __m128i space = _mm_set1_epi8(' '), lineFeed = _mm_set1_epi8('\n');
    const __m128i carriageReturn = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t');
    for (; at + 16 <= _length; at += 16) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(_bytes + at));
      __m128i white = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(chunk, space), _mm_cmpeq_epi8(chunk, lineFeed)),
          _mm_or_si128(_mm_cmpeq_epi8(chunk, carriageReturn), _mm_cmpeq_epi8(chunk, tab)));
      unsigned other = ~unsigned(_mm_movemask_epi8(white)) & 0xFFFF;
      if (other) {
        _index = at + unsigned(__builtin_ctz(other));
        return;
      }
    }
#endif
    while (at < _length && isWhitespace(_bytes[at])) ++at;
  }
  _index = at;
}

inline bool TarnJsonUTF8Stream::Cursor::scanSimpleString(std::string_view& run,
                                                         bool& wellFormed) noexcept {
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
    // A set high bit marks a byte above 0x7F, which needs the UTF-8 check.
    unsigned special = unsigned(_mm_movemask_epi8(stop) | _mm_movemask_epi8(chunk));
    if (special) {
      at += unsigned(__builtin_ctz(special));
      break;
    }
  }
#endif
  for (; at < _length; ++at) {
    uint8_t byte = _bytes[at];
    if (byte >= 0x80) {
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
inline uint64_t valueOfDigits(uint64_t word, unsigned count) noexcept {
  if (count == 0) return 0;
  uint64_t digits = word << (8 * (8 - count));
  digits = digits * 10 + (digits >> 8);
  return ((digits & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
          ((digits >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
         32;
}
}  // namespace detail

inline bool TarnJsonUTF8Stream::Cursor::skipDigits(unsigned& count, uint64_t& value) noexcept {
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

inline bool TarnJsonUTF8Stream::Cursor::skipDigitsWide(unsigned& count, uint64_t& value) noexcept {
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

inline bool TarnJsonUTF8Stream::getSimpleString(std::optional<Value>& string) {
  std::string_view run;
  bool wellFormed;
  if (!scanSimpleString(run, wellFormed)) return false;
  if (wellFormed)
    string = Value::string(run);
  else
    string.reset();
  return true;
}

}  // namespace tarn
