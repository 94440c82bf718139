#pragma once
// The lexical pieces that the texts built over values share: identifiers and quoted text (a
// Value's description and the descriptor text form) and hex digits (JSON's \u escapes and the
// text form's raw data).
//
//   isIdentifier("first_name");          // true; "first name" and "2nd" are not
//   std::string out;
//   appendQuoted(out, "say \"hi\"\n");   // "say \"hi\"\n", with its quotes and backslashes
//   hexDigitValue('b');                  // 11; -1 for a character that is no hex digit

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn {

inline bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// A letter or '_', then letters, digits and '_': a word that needs no quoting.
inline bool isIdentifier(std::string_view text) {
  if (text.empty() || !isIdentifierStart(text[0])) return false;
  for (char c : text)
    if (!isIdentifierPart(c)) return false;
  return true;
}

// The text with backslash, line feed, return, tab and the delimiter escaped by a backslash.
void appendEscaped(std::string& out, std::string_view text, char delimiter);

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
