/*
 * Converts text between UTF-8 and UTF-16 and finds where either is malformed. The loops share one
 * pattern: a run of plain units is skipped or copied in SSE2 blocks where available, then a scalar
 * step handles what stopped the run. The two directions treat bad input differently: malformed
 * UTF-8 gives no result at all, while a lone surrogate becomes U+FFFD. Validation has its own
 * decoder-free check, which must accept exactly the sequences that decoding accepts.
 */
#include "host/text/TextEncoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "values/Lexical.h"

namespace tarn {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// The mask keeps the top five bits, which are the same for all of D800 to DFFF; the two tests
// below keep a sixth bit, which parts leads (D800 to DBFF) from trails (DC00 to DFFF).
bool isSurrogate(char16_t unit) { return (unit & 0xF800) == 0xD800; }
bool isLeadSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool isTrailSurrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// How many bytes from `at` on are ASCII, sixteen at a time; at least up to a multiple of 16.
size_t asciiRunLength(const uint8_t* bytes, size_t at, size_t size) {
  const size_t start = at;
#if defined(__SSE2__)
  for (; at + 16 <= size; at += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    // The mask has one bit a byte, its top bit, so the lowest set bit is the index of the first
    // byte that is not ASCII: a mask of 0x0020 means five ASCII bytes come first.
    if (int mask = _mm_movemask_epi8(block))
      return at - start + size_t(__builtin_ctz(unsigned(mask)));
  }
#endif
  while (at < size && bytes[at] < 0x80) ++at;
  return at - start;
}

// The code point of the well-formed sequence at `at` (strict: no overlong form, no surrogate,
// nothing past U+10FFFF) and its length, or a length of 0.
struct Decoded {
  char32_t character;
  size_t length;
};

[[gnu::always_inline]] inline Decoded decodeSequence(const uint8_t* bytes, size_t at, size_t size) {
  const uint8_t lead = bytes[at];
  const size_t left = size - at;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. C3 A9 gives 0x03
  // << 6 | 0x29, which is U+00E9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (left < 2 || !isContinuationByte(bytes[at + 1])) return {0, 0};
    return {char32_t(lead & 0x1F) << 6 | (bytes[at + 1] & 0x3F), 2};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !isContinuationByte(bytes[at + 1]) || !isContinuationByte(bytes[at + 2]))
      return {0, 0};
    char32_t c =
        char32_t(lead & 0x0F) << 12 | char32_t(bytes[at + 1] & 0x3F) << 6 | (bytes[at + 2] & 0x3F);
    // The lead and continuation bits alone would let through E0 80 80, an overlong zero, and ED A0
    // 80, which is the surrogate D800.
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !isContinuationByte(bytes[at + 1]) || !isContinuationByte(bytes[at + 2]) ||
        !isContinuationByte(bytes[at + 3]))
      return {0, 0};
    char32_t c = char32_t(lead & 0x07) << 18 | char32_t(bytes[at + 1] & 0x3F) << 12 |
                 char32_t(bytes[at + 2] & 0x3F) << 6 | (bytes[at + 3] & 0x3F);
    // F0 80 80 80 would be an overlong zero, and F4 90 80 80 would be 0x110000, one past the last
    // code point.
    if (c < 0x10000 || c > 0x10FFFF) return {0, 0};
    return {c, 4};
  }
  return {0, 0};
}

// Widens `count` ASCII bytes to UTF-16 units.
void widenASCII(const uint8_t* bytes, size_t count, char16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // Interleaving with zero puts a zero byte after each text byte, which on little-endian x86 is
    // the high half of a 16-bit unit.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(block, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(block, zero));
  }
#endif
  for (; i < count; ++i) out[i] = char16_t(bytes[i]);
}

// How many units from `at` on are below 0x80, eight at a time.
size_t asciiUnitRunLength(const char16_t* units, size_t at, size_t size) {
  const size_t start = at;
#if defined(__SSE2__)
  const __m128i highBits = _mm_set1_epi16(int16_t(0xFF80));
  for (; at + 8 <= size; at += 8) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
    __m128i nonASCII = _mm_cmpeq_epi16(_mm_and_si128(block, highBits), _mm_setzero_si128());
    // The comparison sets the lanes whose unit is below 0x80, despite the variable's name; the
    // exclusive or turns this round, so that set bits mark the units that are not ASCII.
    int mask = _mm_movemask_epi8(nonASCII) ^ 0xFFFF;
    // Each unit has two bits in the byte mask, hence the halving: if unit 3 is the first above
    // ASCII, the lowest set bit is 6.
    if (mask) return at - start + size_t(__builtin_ctz(unsigned(mask))) / 2;
  }
#endif
  while (at < size && units[at] < 0x80) ++at;
  return at - start;
}

// Narrows `count` units below 0x80 to bytes.
void narrowASCII(const char16_t* units, size_t count, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
    // Packing saturates to 0 to 255, so it leaves units below 0x80 unchanged; larger ones would
    // not be cut to their low byte as in the loop below.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) out[i] = char(units[i]);
}

// Writes one to four bytes without a bounds check and returns the place after them. The caller
// must have made room for utf8Length(c) bytes, so the thresholds in both functions have to agree.
char* encodeUTF8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = char(c);
  } else if (c < 0x800) {
    *out++ = char(0xC0 | c >> 6);
    *out++ = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = char(0xE0 | c >> 12);
    *out++ = char(0x80 | (c >> 6 & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  } else {
    *out++ = char(0xF0 | c >> 18);
    *out++ = char(0x80 | (c >> 12 & 0x3F));
    *out++ = char(0x80 | (c >> 6 & 0x3F));
    *out++ = char(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

std::optional<std::u16string> utf16FromUTF8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  // A UTF-8 byte never gives more than one UTF-16 unit.
  std::u16string text(size, u'\0');
  char16_t* out = text.data();
  size_t length = 0;
  for (size_t at = 0; at < size;) {
    const size_t ascii = asciiRunLength(s, at, size);
    widenASCII(s + at, ascii, out + length);
    at += ascii;
    length += ascii;
    if (at == size) break;
    const Decoded decoded = decodeSequence(s, at, size);
    // One malformed sequence drops everything converted so far; no partial text is returned.
    if (decoded.length == 0) return std::nullopt;
    at += decoded.length;
    if (decoded.character < 0x10000) {
      out[length++] = char16_t(decoded.character);
    } else {
      // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same addition. For
      // U+1F600 the shift gives 0x7D, so the lead is D83D, and the low ten bits, 0x200, make the
      // trail DE00.
      out[length++] = char16_t(0xD7C0 + (decoded.character >> 10));
      out[length++] = char16_t(0xDC00 | (decoded.character & 0x3FF));
    }
  }
  text.resize(length);
  return text;
}

namespace {

// The code point at `at` (a lone surrogate as U+FFFD) and how many units it takes.
struct Unit {
  char32_t character;
  size_t length;
};

Unit characterAt(const char16_t* units, size_t at, size_t size) {
  char32_t c = units[at];
  if (!isSurrogate(char16_t(c))) return {c, 1};
  if (isLeadSurrogate(char16_t(c)) && at + 1 < size && isTrailSurrogate(units[at + 1]))
    return {0x10000 + ((c - 0xD800) << 10) + (units[at + 1] - 0xDC00), 2};
  // Only the lone surrogate is consumed, so a lead followed by "A" gives U+FFFD and then the "A".
  return {replacementCharacter, 1};
}

size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

// Two passes, the first to size the result exactly: a large text keeps no slack.
std::string utf8FromUTF16(std::u16string_view text) {
  const char16_t* units = text.data();
  const size_t size = text.size();
  size_t length = 0;
  for (size_t at = 0; at < size;) {
    const size_t ascii = asciiUnitRunLength(units, at, size);
    at += ascii;
    length += ascii;
    if (at == size) break;
    const Unit unit = characterAt(units, at, size);
    at += unit.length;
    length += utf8Length(unit.character);
  }
  // The second pass writes through a bare pointer, so it must step through the text exactly as the
  // first did; a change to one loop needs the same change in the other.
  std::string bytes(length, '\0');
  char* end = bytes.data();
  for (size_t at = 0; at < size;) {
    const size_t ascii = asciiUnitRunLength(units, at, size);
    narrowASCII(units + at, ascii, end);
    at += ascii;
    end += ascii;
    if (at == size) break;
    const Unit unit = characterAt(units, at, size);
    at += unit.length;
    end = encodeUTF8(unit.character, end);
  }
  return bytes;
}

namespace {

// The length of the well-formed sequence at `at`, or 0: the ranges of the Unicode Standard's
// table of well-formed byte sequences, without working out the code point.
[[gnu::always_inline]] inline size_t sequenceLength(const uint8_t* bytes, size_t at, size_t size) {
  const uint8_t lead = bytes[at];
  const size_t left = size - at;
  // This refuses stray continuation bytes as well as C0 and C1. ASCII would be refused too, so
  // callers come here only with a byte of 0x80 or more.
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return left >= 2 && isContinuationByte(bytes[at + 1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !isContinuationByte(bytes[at + 2])) return 0;
    const uint8_t second = bytes[at + 1];
    // Narrowing the second byte replaces the check of the code point: after E0, anything below A0
    // would be overlong, and after ED, anything above 9F would be a surrogate.
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return second >= low && second <= high ? 3 : 0;
  }
  if (lead > 0xF4 || left < 4 || !isContinuationByte(bytes[at + 2]) ||
      !isContinuationByte(bytes[at + 3]))
    return 0;
  const uint8_t second = bytes[at + 1];
  // In the same way, F0 8F BF BF would be an overlong U+FFFF, and a second byte above 8F after F4
  // would pass U+10FFFF.
  const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
  const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
  return second >= low && second <= high ? 4 : 0;
}

}  // namespace

std::optional<size_t> findInvalidUTF8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  for (size_t at = 0; at < size;) {
    at += asciiRunLength(s, at, size);
    // Text that is not ASCII tends to stay so: take its sequences one after another before
    // looking for ASCII again.
    while (at < size && s[at] >= 0x80) {
      const size_t length = sequenceLength(s, at, size);
      // The offset is that of the sequence's first byte, not of the byte that breaks it: E2 82 41
      // is reported at 0.
      if (length == 0) return at;
      at += length;
    }
  }
  return std::nullopt;
}

std::string describeByte(unsigned char byte) {
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", byte);
  return text;
}

std::optional<std::string> whereNotUTF8(std::string_view bytes) {
  const std::optional<size_t> bad = findInvalidUTF8(bytes);
  if (!bad) return std::nullopt;
  return describeByte(static_cast<unsigned char>(bytes[*bad])) + " at offset " +
         std::to_string(*bad);
}

TextPosition textPositionOf(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t lineStart = before.rfind('\n') + 1;  // 0 when there is none
  TextPosition position{1 + size_t(std::count(before.begin(), before.end(), '\n')), 1};
  for (char byte : before.substr(lineStart)) position.column += !isContinuationByte(byte);
  return position;
}

bool hasLoneSurrogate(std::u16string_view text) {
  const char16_t* units = text.data();
  const size_t size = text.size();
  size_t at = 0;
  while (at < size) {
#if defined(__SSE2__)
    const __m128i surrogateBits = _mm_set1_epi16(int16_t(0xF800));
    const __m128i surrogate = _mm_set1_epi16(int16_t(0xD800));
    for (; at + 8 <= size; at += 8) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + at));
      // A block with a surrogate is left to the scalar code, which moves on a unit at a time,
      // trying blocks again after each step, until the surrogate itself is at the front.
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, surrogateBits), surrogate))) break;
    }
#endif
    // The block loop can end exactly at the end of the text, where reading units[at] would be out
    // of bounds.
    if (at == size) return false;
    if (!isSurrogate(units[at])) {
      ++at;
      continue;
    }
    if (!isLeadSurrogate(units[at]) || at + 1 == size || !isTrailSurrogate(units[at + 1]))
      return true;
    // Both halves are passed together, since a trail met by itself on the next turn would count as
    // lone.
    at += 2;
  }
  return false;
}

}  // namespace tarn
