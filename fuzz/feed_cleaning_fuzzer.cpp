// The cleaning pass on arbitrary UTF-16 text (the input's bytes in pairs, little-endian; lone
// surrogates included), against a plain model of what it does: at the start, a run without "{"
// or "[" up to its last "(" goes, and then the closing ")" with the whitespace and ";" after it
// (or, without one there, the last code unit); every "\'" becomes "'". So it also never grows
// the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/FeedCleaning.h"

namespace {

std::u16string modelOfCleaning(std::u16string_view text) {
  const size_t firstBracket = text.find_first_of(u"{[");
  const size_t lastParenthesis = text.substr(0, firstBracket).rfind(u'(');
  std::u16string_view unwrapped = text;
  if (lastParenthesis != std::u16string_view::npos) {
    unwrapped = text.substr(lastParenthesis + 1);
    // The closing parenthesis with the whitespace and ";" after it, or else the last code unit.
    const size_t last = unwrapped.find_last_not_of(u" \t\r\n;");
    if (last != std::u16string_view::npos && unwrapped[last] == u')')
      unwrapped = unwrapped.substr(0, last);
    else if (!unwrapped.empty())
      unwrapped.remove_suffix(1);
  }
  std::u16string plain;
  for (size_t at = 0; at < unwrapped.size(); ++at) {
    if (unwrapped[at] == u'\\' && at + 1 < unwrapped.size() && unwrapped[at + 1] == u'\'') ++at;
    plain += unwrapped[at];
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t at = 0; at < text.size(); ++at)
    text[at] = char16_t(data[2 * at] | data[2 * at + 1] << 8);
  const std::u16string cleaned = tarn::FeedCleaning::cleanedText(text);
  if (cleaned.size() > text.size()) std::abort();
  if (cleaned != modelOfCleaning(text)) std::abort();
  return 0;
}
