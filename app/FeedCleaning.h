#pragma once
// The cleaning pass of a fetched feed: strips a JSONP-style wrapper (a function name and its
// parentheses) and turns backslash-escaped apostrophes into plain ones, on UTF-16 text.
//
//   std::u16string text = FeedCleaning::cleanedText(u"handleFeed({\"t\":\"it\\'s\"})");
//   // {"t":"it's"}
//
// Blind to JSON: a match at the start ends at the last "(" before the first "{" or "[" (or
// before the end); when there was one, the ")" that ends the text goes with any whitespace and
// ";" after it (or, when the text ends otherwise, its last code unit); and every "\'" becomes
// "'".

#include <string>
#include <string_view>

namespace tarn {

class FeedCleaning {
 public:
  // Texts of up to INT32_MAX code units, the most ICU holds (and the most a fetched text has).
  static std::u16string cleanedText(std::u16string_view fetchedText);
};

}  // namespace tarn
