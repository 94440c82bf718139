/*
 * Converts strictly between UTF-8 and UTF-16, one code point at a time with ICU's macros, and
 * stops at the first sequence that has no counterpart. A failed conversion returns nothing, so
 * partial output never reaches the caller.
 */
#include "platform/codec/Utf16Text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace tarn {

namespace {
// ICU's macros index with int32_t; longer texts are refused rather than misread.
constexpr size_t maxLength = size_t(std::numeric_limits<int32_t>::max());
}  // namespace

std::optional<size_t> findInvalidUtf8(std::string_view bytes) {
  if (bytes.size() > maxLength) return maxLength;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = int32_t(bytes.size());
  for (int32_t at = 0; at < length;) {
    int32_t start = at;
    UChar32 c;
    U8_NEXT(s, at, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and has already moved on, hence
    // the saved start.
    if (c < 0) return size_t(start);
  }
  return std::nullopt;
}

std::optional<std::u16string> utf16FromUtf8(std::string_view bytes) {
  if (bytes.size() > maxLength) return std::nullopt;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = int32_t(bytes.size());
  std::u16string units;
  units.reserve(bytes.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0) return std::nullopt;
    if (U_IS_BMP(c)) {
      units += char16_t(c);
    } else {
      // A code point above U+FFFF takes two units: U+1F600 becomes D83D DE00.
      units += char16_t(U16_LEAD(c));
      units += char16_t(U16_TRAIL(c));
    }
  }
  return units;
}

std::optional<std::string> utf8FromUtf16(std::u16string_view units) {
  if (units.size() > maxLength) return std::nullopt;
  std::string bytes;
  bytes.reserve(units.size());
  int32_t length = int32_t(units.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c;
    U16_NEXT(units.data(), at, length, c);
    // U16_NEXT joins a proper pair into one code point, so a surrogate seen here stands alone.
    if (U_IS_SURROGATE(c)) return std::nullopt;
    char encoded[U8_MAX_LENGTH];
    int32_t count = 0;
    // The unsafe form skips range checks; c is already known to be a valid, non-surrogate code
    // point.
    U8_APPEND_UNSAFE(encoded, count, c);
    bytes.append(encoded, size_t(count));
  }
  return bytes;
}

}  // namespace tarn
