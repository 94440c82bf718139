#include "platform/TextEncoding.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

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

}  // namespace tarn
