#include <gtest/gtest.h>

#include <string>

#include "app/FeedCleaning.h"
#include "host/text/TextEncoding.h"

namespace tarn {
namespace {

using namespace std::literals;

// For failure messages only: a lone surrogate shows as U+FFFD.
std::string printable(std::u16string_view text) { return utf8FromUTF16(text); }

TEST(FeedCleaning, StripsTheWrapperAndUnescapesApostrophes) {
  struct Case {
    const char* name;
    std::u16string fetched;
    std::u16string cleaned;
  } cases[] = {
      {"the worked example", u"handleFeed({\"title\":\"it\\'s here\",\"items\":[1,2]})",
       u"{\"title\":\"it's here\",\"items\":[1,2]}"},
      {"plain JSON: no match, nothing deleted", u"{\"a\":\"x(y\"}", u"{\"a\":\"x(y\"}"},
      {"plain JSON ending in a parenthesis keeps it", u"{\"a\":1})", u"{\"a\":1})"},
      // the closing parenthesis goes with the whitespace and ";" after it
      {"a semicolon after the wrapper", u"cb({\"a\":1});", u"{\"a\":1}"},
      {"a line break after the wrapper", u"cb({\"a\":1})\n", u"{\"a\":1}"},
      {"a semicolon and a line break", u"cb({\"a\":1});\n", u"{\"a\":1}"},
      {"blanks, semicolons and line ends of every kind", u"cb([1]) ;\r\n\t; \n", u"[1]"},
      {"blanks inside the parentheses stay", u"cb( [1] );\n", u" [1] "},
      {"something else after the parenthesis: only the last unit goes", u"cb([1]);x", u"[1]);"},
      {"a text that ends in neither loses its last unit", u"cb([1]", u"[1"},
      {"only blanks and semicolons after the opening", u"cb( ;\n", u" ;"},
      {"nested wrapper", u"f(g({\"a\":1}))", u"{\"a\":1})"},
      {"spaces around an array", u"cb ( [1,2] )", u" [1,2] "},
      {"exactly the opening", u"cb(", u""},
      {"line breaks before the wrapper", u"\r\n\n  cb({\"a\":1})", u"{\"a\":1}"},
      {"line break inside the name", u"c\nb({\"a\":1})", u"{\"a\":1}"},
      {"escaped backslash then apostrophe", u"cb({\"a\":\"x\\\\'y\"})", u"{\"a\":\"x\\'y\"}"},
      {"apostrophe escapes without a wrapper", u"{\"a\":\"\\'\\'\"}", u"{\"a\":\"''\"}"},
      {"a lone backslash at the end stays", u"[\"\\", u"[\"\\"},
      {"no parenthesis at all", u"not a feed", u"not a feed"},
      {"empty", u"", u""},
      {"the match ends at the last ( before the first bracket", u"a(b(c{\"x\":(1)})",
       u"c{\"x\":(1)}"},
      {"without brackets the match ends at the last (", u"a(b(c)", u"c"},
      {"a ( inside the value is not part of the match", u"cb([\"(\"])", u"[\"(\"]"},
      {"a text that opens with a bracket never matches", u"[1](2)", u"[1](2)"},
      {"^ is the start of the text, not of a line", u"{}\ncb([1])", u"{}\ncb([1])"},
      {"a bracket before the ( stops the match", u"x[cb({})", u"x[cb({})"},
      {"non-BMP characters before the wrapper", u"\U0001F600\u00e9cb(\U0001F600[1])",
       u"\U0001F600[1]"},
      {"the last code unit, even half of a pair", u"cb([1]\U0001F600", u"[1]\xd83d"s},
      {"NUL before the wrapper", u"a\0b({})"s, u"{}"},
  };
  for (const Case& c : cases) {
    const std::u16string cleaned = FeedCleaning::cleanedText(c.fetched);
    EXPECT_TRUE(cleaned == c.cleaned) << c.name << ": got «" << printable(cleaned)
                                      << "», expected «" << printable(c.cleaned) << "»";
  }
}

TEST(FeedCleaning, KeepsEveryUnitOfALongText) {
  std::u16string payload = u"[";
  for (int i = 0; i < 200000; ++i) payload += u"\"\U0001F600\\'\",";
  payload += u"0]";
  std::u16string expected = u"[";
  for (int i = 0; i < 200000; ++i) expected += u"\"\U0001F600'\",";
  expected += u"0]";
  EXPECT_TRUE(FeedCleaning::cleanedText(u"callback(" + payload + u")") == expected);
  EXPECT_TRUE(FeedCleaning::cleanedText(payload) == expected);
}

TEST(FeedCleaning, TakesAViewWithoutStorage) {
  EXPECT_EQ(FeedCleaning::cleanedText(std::u16string_view()), u"");
}

}  // namespace
}  // namespace tarn
