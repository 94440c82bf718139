#pragma once
// Conversions between UTF-8 bytes and UTF-16 text (sequences of UTF-16 code units), for code
// that works on text the way the platform's strings do. Each is one pass over the text (two for
// utf8FromUTF16, which sizes its result first) that takes runs of ASCII sixteen bytes at a time.
//
//   std::optional<std::u16string> text = utf16FromUTF8(body);   // nothing unless well-formed
//   if (text) std::string bytes = utf8FromUTF16(*text);          // back, byte for byte
//   textPositionOf("[1,\n \"é\" x]", 10);                       // line 2, column 6 (the x)

#include <cstddef>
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

}  // namespace tarn
