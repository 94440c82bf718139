#pragma once
// The lexical pieces that the texts built over values share: identifiers and quoted text (a
// Value's description and the descriptor text form), decimal digits (numbers' text), hex digits
// (JSON's \u escapes, the text form's raw data and a URL's percent escapes) and the bytes that
// go on a UTF-8 sequence (where a text may be cut).
//
//   isIdentifier("first_name");          // true; "first name" and "2nd" are not
//   std::string out;
//   appendQuoted(out, "say \"hi\"\n");   // "say \"hi\"\n", with its quotes and backslashes
//   hexDigitValue('b');                  // 11; -1 for a character that is no hex digit

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

constexpr bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// A byte that goes on a UTF-8 sequence rather than beginning a character.
constexpr bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isIdentifierPart(char c) {
  // A table: identifiers are scanned a character at a time in long texts.
  static constexpr auto table = [] {
    std::array<bool, 256> parts{};
    for (int c = 0; c < 256; ++c)
      parts[size_t(c)] = isIdentifierStart(char(c)) || isDecimalDigit(char(c));
    return parts;
  }();
  return table[static_cast<unsigned char>(c)];
}

#if defined(__SSE2__)
// Whether the sixteen bytes at `bytes` are all letters, digits or '_'.
inline bool areIdentifierParts(const char* bytes) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));  // a letter in lower case
  const auto within = [](__m128i v, char low, char high) {      // bytes above 0x7F are below low
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(char(high + 1))));
  };
  const __m128i parts = _mm_or_si128(_mm_or_si128(within(folded, 'a', 'z'), within(c, '0', '9')),
                                     _mm_cmpeq_epi8(c, _mm_set1_epi8('_')));
  return _mm_movemask_epi8(parts) == 0xFFFF;
}
#endif

// A letter or '_', then letters, digits and '_': a word that needs no quoting. Long labels are
// looked at sixteen bytes at a time, the last sixteen overlapping those before.
inline bool isIdentifier(std::string_view text) {
  if (text.empty() || !isIdentifierStart(text[0])) return false;
#if defined(__SSE2__)
  if (text.size() >= 16) {
    for (size_t at = 0; at + 16 < text.size(); at += 16)
      if (!areIdentifierParts(text.data() + at)) return false;
    return areIdentifierParts(text.data() + text.size() - 16);
  }
#endif
  for (char c : text)
    if (!isIdentifierPart(c)) return false;
  return true;
}

// The text with backslash, line feed, return, tab and the delimiter escaped by a backslash.
void appendEscaped(std::string& out, std::string_view text, char delimiter);

// The same written from `out` on, where there must be room for twice the text; gives the end.
// Long texts go in pieces of escapePiece bytes, so that no room is ever much larger than that.
char* writeEscaped(char* out, std::string_view text, char delimiter);
inline constexpr size_t escapePiece = 4096;

inline void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  appendEscaped(out, text, '"');
  out += '"';
}

inline int hexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

}  // namespace tarn
