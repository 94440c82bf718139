/*
 * Converts text between UTF-8 and UTF-16 through ICU, finds the first fault in either form, and
 * turns a byte offset into a line and column. The functions share no state and can be called in
 * any order. ICU counts in int32_t, so input from UTF-8 is refused past that limit, while output
 * to UTF-8 is built in pieces.
 */
#include "platform/TextEncoding.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tarn {
namespace {

constexpr UChar32 replacementCharacter = 0xFFFD;
// Text converted to UTF-8 at a time: a piece's result (at most 3 bytes a unit) stays well
// inside ICU's int32_t lengths.
constexpr size_t unitsPerPiece = size_t(1) << 20;

}  // namespace

std::optional<std::u16string> utf16FromUTF8(std::string_view bytes) {
  if (bytes.size() > size_t(std::numeric_limits<int32_t>::max())) return std::nullopt;
  // A UTF-8 byte never gives more than one UTF-16 unit.
  std::u16string text(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // This ICU call has no substitution character, so ill-formed input sets a failure status. ASCII
  // text fills the buffer exactly, which gives only a "not terminated" warning, and U_FAILURE lets
  // that pass.
  u_strFromUTF8(reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), &length, bytes.data(),
                int32_t(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  text.resize(size_t(length));
  return text;
}

std::string utf8FromUTF16(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  size_t offset = 0;
  while (offset < text.size()) {
    size_t pieceLength = std::min(unitsPerPiece, text.size() - offset);
    // A surrogate pair is never cut in two.
    if (offset + pieceLength < text.size() && U16_IS_LEAD(text[offset + pieceLength - 1]))
      --pieceLength;
    const size_t start = bytes.size();
    // Room for the worst case: one unit gives up to 3 bytes, a surrogate pair 4 bytes for its two
    // units.
    bytes.resize(start + pieceLength * 3);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(bytes.data() + start, int32_t(pieceLength * 3), &length,
                       reinterpret_cast<const UChar*>(text.data() + offset), int32_t(pieceLength),
                       replacementCharacter, nullptr, &status);
    bytes.resize(start + size_t(length));
    offset += pieceLength;
  }
  return bytes;
}

std::optional<size_t> findInvalidUTF8(std::string_view bytes) {
  constexpr size_t maxLength = size_t(std::numeric_limits<int32_t>::max());
  // The text is longer than maxLength, so the returned offset is still a valid index into it.
  if (bytes.size() > maxLength) return maxLength;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = int32_t(bytes.size());
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0) return size_t(start);
  }
  return std::nullopt;
}

TextPosition textPositionOf(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t lineStart = before.rfind('\n') + 1;  // 0 when there is none
  TextPosition position{1 + size_t(std::count(before.begin(), before.end(), '\n')), 1};
  for (char byte : before.substr(lineStart))
    position.column += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return position;
}

bool hasLoneSurrogate(std::u16string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (!U16_IS_SURROGATE(text[at])) continue;
    if (!U16_IS_SURROGATE_LEAD(text[at]) || at + 1 == text.size() || !U16_IS_TRAIL(text[at + 1]))
      return true;
    // Steps over the trail unit of a complete pair, which would otherwise be taken for a lone one.
    ++at;
  }
  return false;
}

}  // namespace tarn
