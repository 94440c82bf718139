#include "app/FeedCleaning.h"

#include <unicode/uregex.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include "platform/AssertionHandler.h"

namespace tarn {
namespace {

// At the very start, a run without "{" or "[" (line ends included) and then "(": greedy, so it
// ends at the last "(" before the first bracket. No flags: "^" is the start of the text only.
constexpr char16_t wrapperPattern[] = u"^[^{\\[]*\\(";
static_assert(std::size(wrapperPattern) - 1 == 10);

struct RegexCleanup {
  void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCleanup>;

[[noreturn]] void reportFailure(int line, const char* description, const char* detail) {
  AssertionHandler::handleFailure("FeedCleaning::cleanedText", nullptr, "app/FeedCleaning", line,
                                  description, detail);
}

struct Replacement {
  int32_t count = 0;
  int32_t length = 0;  // of the whole result, even when it did not fit
  UErrorCode status = U_ZERO_ERROR;
};

// Replaces every match by the empty text, writing the result to destination; with capacity 0
// it only measures (ICU's preflight), and status says U_BUFFER_OVERFLOW_ERROR.
Replacement replaceEveryMatch(URegularExpression* regex, UChar* destination, int32_t capacity) {
  Replacement replacement;
  // Its own status: uregex_findNext does nothing once a preflight's overflow is in a status.
  UErrorCode findStatus = U_ZERO_ERROR;
  uregex_reset(regex, 0, &findStatus);
  while (uregex_findNext(regex, &findStatus)) {
    replacement.length +=
        uregex_appendReplacement(regex, u"", 0, &destination, &capacity, &replacement.status);
    ++replacement.count;
  }
  replacement.length += uregex_appendTail(regex, &destination, &capacity, &replacement.status);
  if (U_FAILURE(findStatus)) replacement.status = findStatus;
  return replacement;
}

// The closing parenthesis of a wrapper that ends the text, with the whitespace and ";" after it
// that real feeds end in ("cb({...});\n"); a text that ends otherwise loses its last code unit.
void removeWrapperClose(std::u16string& text) {
  const size_t last = text.find_last_not_of(u" \t\r\n;");
  if (last != std::u16string::npos && text[last] == u')')
    text.erase(last);
  else if (!text.empty())
    text.pop_back();
}

// The wrapper's opening removed and, when there was one, its closing.
std::u16string withoutWrapper(std::u16string_view text) {
  if (text.size() > size_t(std::numeric_limits<int32_t>::max()))
    reportFailure(__LINE__, "Text too long for a regular expression", "");
  UErrorCode status = U_ZERO_ERROR;
  Regex regex(uregex_open(wrapperPattern, -1, 0, nullptr, &status));
  // An empty view may have no storage; ICU wants some.
  uregex_setText(regex.get(), text.empty() ? u"" : text.data(), int32_t(text.size()), &status);
  if (U_FAILURE(status))
    reportFailure(__LINE__, "Regular expression not set up: %s", u_errorName(status));

  const Replacement measured = replaceEveryMatch(regex.get(), nullptr, 0);
  if (measured.status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(measured.status))
    reportFailure(__LINE__, "Regular expression failed: %s", u_errorName(measured.status));
  std::u16string cleaned(size_t(measured.length), u'\0');
  const Replacement done =
      replaceEveryMatch(regex.get(), reinterpret_cast<UChar*>(cleaned.data()), measured.length);
  if (U_FAILURE(done.status) || done.length != measured.length)
    reportFailure(__LINE__, "Regular expression failed: %s", u_errorName(done.status));

  if (done.count != 0) removeWrapperClose(cleaned);
  return cleaned;
}

// Every backslash-apostrophe pair, left to right, becomes an apostrophe.
std::u16string withPlainApostrophes(std::u16string_view text) {
  std::u16string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const bool escapedApostrophe = text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'\'';
    plain += escapedApostrophe ? u'\'' : text[i];
    if (escapedApostrophe) ++i;
  }
  return plain;
}

}  // namespace

std::u16string FeedCleaning::cleanedText(std::u16string_view fetchedText) {
  return withPlainApostrophes(withoutWrapper(fetchedText));
}

}  // namespace tarn
