#pragma once
// Conversions between UTF-8 bytes and UTF-16 text (sequences of UTF-16 code units), for code
// that works on text the way the platform's strings do. Each is one pass over the text (two for
// utf8FromUTF16, which sizes its result first) that takes runs of ASCII sixteen bytes at a time.
// Beside them, what the host's texts for people share: where UTF-8 goes wrong, a place in a
// text, and a text without its blanks.
//
//   std::optional<std::u16string> text = utf16FromUTF8(body);   // nothing unless well-formed
//   if (text) std::string bytes = utf8FromUTF16(*text);          // back, byte for byte
//   textPositionOf("[1,\n \"é\" x]", 10);                       // line 2, column 6 (the x)
//   whereNotUTF8("[\"\xC3\"]");                                 // "byte 0xC3 at offset 2"
//   trimmed(" Ann\t");                                          // "Ann"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// Strict: nothing for bytes that are not well-formed UTF-8 (overlong forms, surrogates, code
// points past U+10FFFF, cut-off or stray sequences). A byte-order mark is kept as U+FEFF.
std::optional<std::u16string> utf16FromUTF8(std::string_view bytes);

// A lone surrogate, the one thing that UTF-8 cannot carry, becomes U+FFFD.
std::string utf8FromUTF16(std::u16string_view text);

// The offset of the first byte that is not part of well-formed UTF-8 (in the sense of
// utf16FromUTF8), or nothing; for saying where input goes wrong.
std::optional<size_t> findInvalidUTF8(std::string_view bytes);

// A byte that is no character, for people: "byte 0xFF".
std::string describeByte(unsigned char byte);
// Where UTF-8 text goes wrong, for people: "byte 0xC3 at offset 2"; nothing when it is
// well-formed.
std::optional<std::string> whereNotUTF8(std::string_view bytes);

// The text without the blanks around it: spaces and tabs, or the characters given.
inline std::string_view trimmed(std::string_view text, std::string_view blanks = " \t") {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A place in a text, for people: line and column counted from 1, the column in characters.
struct TextPosition {
  size_t line;
  size_t column;
};

// Where the byte at `offset` (at most the text's length) stands in UTF-8 text: lines end at each
// line feed, and every byte that does not continue a UTF-8 sequence is one character.
TextPosition textPositionOf(std::string_view text, size_t offset);

// Whether the text holds a lone surrogate, so that utf8FromUTF16 would not give it back as is.
bool hasLoneSurrogate(std::u16string_view text);

// A text of at most 16 bytes as two words, each of at most two loads that may overlap: together
// they hold every byte, so texts of one size are equal exactly when their words are.
struct ShortTextWords {
  uint64_t head;
  uint64_t tail;
};

inline ShortTextWords shortTextWords(std::string_view text) noexcept {
  const char* bytes = text.data();
  const size_t size = text.size();
  const auto load = [bytes](size_t at, auto word) {
    std::memcpy(&word, bytes + at, sizeof word);
    return uint64_t(word);
  };
  if (size >= 8) return {load(0, uint64_t()), load(size - 8, uint64_t())};
  if (size >= 4) return {load(0, uint32_t()), load(size - 4, uint32_t())};
  if (size == 0) return {0, 0};
  return {load(0, uint8_t()) | load(size / 2, uint8_t()) << 8, load(size - 1, uint8_t())};
}

// The words' bytes back in place, `size` of them from `to` on (up to 16 may be written).
inline void storeShortText(char* to, size_t size, ShortTextWords words) noexcept {
  const auto store = [to](size_t at, auto word) { std::memcpy(to + at, &word, sizeof word); };
  if (size >= 8) {
    store(0, words.head);
    store(size - 8, words.tail);
  } else if (size >= 4) {
    store(0, uint32_t(words.head));
    store(size - 4, uint32_t(words.tail));
  } else if (size > 0) {
    to[0] = char(words.head);
    to[size / 2] = char(words.head >> 8);
    to[size - 1] = char(words.tail);
  }
}

// At most 16 bytes, all ASCII (and so well-formed UTF-8), seen at a glance.
inline bool isShortASCII(std::string_view text) noexcept {
  if (text.size() > 16) return false;
  const ShortTextWords words = shortTextWords(text);
  return ((words.head | words.tail) & 0x8080808080808080) == 0;
}

}  // namespace tarn
