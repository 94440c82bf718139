/*
 * Escapes text by appending each stretch that needs no change in one copy, then a two-character
 * escape for the character that ended it, until the text is used up.
 */
#include "values/Lexical.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

namespace {

bool needsEscape(char c, char delimiter) {
  // The vector comparisons in plainRunLength test for these same five characters; a change here
  // must be made there too.
  return c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == delimiter;
}

// The length of the run from the start that holds nothing to escape; sixteen bytes a step.
size_t plainRunLength(std::string_view text, char delimiter) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i quote = _mm_set1_epi8(delimiter);
  for (; at + 16 <= text.size(); at += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, quote)),
        _mm_or_si128(
            _mm_cmpeq_epi8(bytes, lineFeed),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, tab))));
    // Bit i of the mask stands for byte i, so specials at bytes 3 and 7 give 0x88 and a count of
    // 3, the first one.
    if (int mask = _mm_movemask_epi8(special)) return at + size_t(__builtin_ctz(unsigned(mask)));
  }
#endif
  while (at < text.size() && !needsEscape(text[at], delimiter)) ++at;
  return at;
}

char escapeLetter(char c) {
  switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return c;
  }
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text, char delimiter) {
  while (!text.empty()) {
    size_t plain = plainRunLength(text, delimiter);
    out.append(text.data(), plain);
    // Without this return, text[plain] would read past the end.
    if (plain == text.size()) return;
    const char escaped[2] = {'\\', escapeLetter(text[plain])};
    out.append(escaped, 2);
    text.remove_prefix(plain + 1);
  }
}

}  // namespace tarn
