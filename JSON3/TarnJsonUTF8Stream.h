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
    // The scans, inline in the reader's own sources (JSON3/impl/TarnJsonUTF8Stream.h); the stream's
    // operations of the same names call them.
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
    // 0 when the buffered bytes are known to be well-formed UTF-8, so that a string run's bytes
    // above 0x7F need no check; else all ones.
    uint32_t _uncheckedBytes = ~uint32_t(0);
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
  // Whether the bytes from the position to the length are known to be well-formed UTF-8 (the
  // caller checked them whole); until the next append, string runs then skip their own check.
  void setKnownWellFormed(bool known) noexcept { _read._uncheckedBytes = known ? 0 : ~uint32_t(0); }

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
  bool scanSimpleString(std::string_view& run, bool& wellFormed) noexcept;
  // Steps over the ASCII digits among the next eight bytes, up to the first byte that is none:
  // their count (0 to 8) and their value. False, without moving, when fewer than eight remain.
  bool skipDigits(unsigned& count, uint64_t& value) noexcept;
  // The same over the next sixteen bytes (count 0 to 16).
  bool skipDigitsWide(unsigned& count, uint64_t& value) noexcept;
  // Only past a byte that is there.
  void skip() noexcept { _read.skip(); }
  // Steps over tab, line feed, carriage return and space; nothing else is whitespace.
  void skipWhitespace() noexcept;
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

}  // namespace tarn
