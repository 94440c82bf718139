#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/http/Base64.h"
#include "host/text/TextEncoding.h"

namespace tarn {
namespace {

using namespace std::literals;

// A plain reference encoder, to check long inputs against.
std::string referenceBase64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    // Missing bytes at the end count as zero, so a short last group still fills 24 bits: "f"
    // (0x66) becomes 0x660000.
    for (size_t j = 0; j < 3; ++j) group = group << 8 | (j < count ? uint8_t(bytes[i + j]) : 0);
    // A group of count bytes yields count + 1 letters and '=' for the rest. For "f" the first two
    // sextets are 25 and 32, giving "Zg==".
    for (size_t j = 0; j < 4; ++j)
      encoded += j <= count ? alphabet[(group >> (18 - 6 * j)) & 63] : '=';
  }
  return encoded;
}

TEST(Base64, EncodesTheStandardAlphabetPaddedOnOneLine) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view encoded;
  } cases[] = {
      {"RFC 4648 empty", "", ""},
      {"RFC 4648 f", "f", "Zg=="},
      {"RFC 4648 fo", "fo", "Zm8="},
      {"RFC 4648 foo", "foo", "Zm9v"},
      {"RFC 4648 foob", "foob", "Zm9vYg=="},
      {"RFC 4648 fooba", "fooba", "Zm9vYmE="},
      {"RFC 4648 foobar", "foobar", "Zm9vYmFy"},
      {"Basic credentials", "Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"NUL and high bytes", "\x00\xff\xfe\x00\x01"sv, "AP/+AAE="},
      {"plus and slash, not the URL-safe pair", "\xfb\xff\xbf", "+/+/"},
      {"every character of the alphabet",
       "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71"
       "\xd7\x9f"
       "\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e"
       "\xbb\xf3\xdf\xbf"sv,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
  };
  for (const Case& c : cases) EXPECT_EQ(base64Encoded(c.bytes), c.encoded) << c.name;
}

TEST(Base64, LongInputsStayOneTokenAcrossPieces) {
  // The lengths leave remainders of 1, 2 and 2 when divided by 3, so both forms of padding occur
  // at the end of a long input.
  for (size_t length : {size_t(100), (size_t(3) << 20) - 1, (size_t(3) << 21) + 2}) {
    std::string bytes(length, '\0');
    // The i / 7 term makes the pattern repeat only after 896 bytes instead of 256. No power of two
    // is a multiple of 896, so a block of such a size that is repeated or misplaced shows up as a
    // difference.
    for (size_t i = 0; i < length; ++i) bytes[i] = char(i * 131 + i / 7);
    const std::string encoded = base64Encoded(bytes);
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4) << length;
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos) << length;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on failure, here up
    // to 8 MB each.
    EXPECT_TRUE(encoded == referenceBase64(bytes)) << length;
  }
}

TEST(TextEncoding, DecodesWellFormedUTF8Only) {
  struct Case {
    const char* name;
    std::string_view bytes;
    // nullopt means the whole input is refused, which differs from the empty string expected for
    // empty input.
    std::optional<std::u16string> text;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "{\"a\":1}", u"{\"a\":1}"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       u"\u00e9\u20ac\U0001F600"},
      {"NUL inside", "a\0b"sv, u"a\0b"s},
      {"byte-order mark kept", "\xef\xbb\xbf[]", u"\ufeff[]"},
      {"largest code point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
      {"overlong NUL", "\xc0\x80", std::nullopt},
      {"overlong slash", "\xe0\x80\xaf", std::nullopt},
      {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
      {"past U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
      {"cut off at the end", "[\"\xe2\x82", std::nullopt},
      {"stray continuation byte",
       "a\x80"
       "b",
       std::nullopt},
      {"Latin-1 text", "caf\xe9", std::nullopt},
      {"never a UTF-8 byte", "\xff", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16FromUTF8(c.bytes), c.text) << c.name;
  // A default-constructed view has a null data pointer, while the "" in the table points at a
  // terminator; both must give an empty string, not nullopt.
  EXPECT_EQ(utf16FromUTF8(std::string_view()), u"") << "a view without storage";
}

// Unlike decoding, this direction does not refuse bad input: a lone surrogate comes out as U+FFFD
// (EF BF BD) and the text around it is kept.
TEST(TextEncoding, EncodesUTF16AsUTF8) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string_view bytes;
  } cases[] = {
      {"empty", u"", ""},
      {"every length of sequence", u"a\u00e9\u20ac\U0001F600",
       "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"NUL inside", u"a\0b"s, "a\0b"sv},
      {"lone lead surrogate at the end", u"[1]\xd83d"s, "[1]\xef\xbf\xbd"},
      {"lone trail surrogate", u"\xde00x"s, "\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8FromUTF16(c.text), c.bytes) << c.name;
}

TEST(TextEncoding, LongTextsKeepSurrogatePairsWholeAcrossPieces) {
  // Pairs start at odd offsets, so one straddles every power-of-two boundary.
  std::u16string text = u"a";
  std::string bytes = "a";
  // The single leading 'a' shifts the UTF-8 side too: sequences start at 1, 5, 9 and so on, so a
  // cut at any multiple of four splits one after its third byte.
  for (int i = 0; i < 1200000; ++i) {
    text += u"\U0001F600";
    bytes += "\xf0\x9f\x98\x80";
  }
  EXPECT_TRUE(utf8FromUTF16(text) == bytes);
  EXPECT_TRUE(utf16FromUTF8(bytes) == text);
}

TEST(TextEncoding, PositionsCountLinesAndCharactersFromOne) {
  struct Case {
    const char* name;
    std::string_view text;
    size_t offset;
    size_t line, column;
  } cases[] = {
      {"start", "abc", 0, 1, 1},
      {"end", "abc", 3, 1, 4},
      {"empty", "", 0, 1, 1},
      {"after two-byte characters", "\xC3\xA9\xC3\xA9x", 4, 1, 3},
      {"after a four-byte character", "\xF0\x9F\x98\x80x", 4, 1, 2},
      {"on the line feed", "ab\ncd", 2, 1, 3},
      {"just past a line feed", "ab\ncd", 3, 2, 1},
      {"third line",
       "a\n\nb\xC3\xA9"
       "c",
       6, 3, 3},
      {"carriage return counts as a character", "a\r\nb\rc", 5, 2, 3},
  };
  for (const Case& c : cases) {
    const TextPosition position = textPositionOf(c.text, c.offset);
    EXPECT_EQ(position.line, c.line) << c.name;
    EXPECT_EQ(position.column, c.column) << c.name;
  }
}

// The conversions take ASCII sixteen bytes at a time: whatever is not ASCII must be seen at every
// place within such a block and across the border of two.
TEST(TextEncoding, FindsEveryNonASCIISequenceAtEveryPlaceInALongText) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::u16string_view text;  // empty when the bytes are not well-formed
    std::optional<size_t> invalidAt;
  } cases[] = {
      {"two-byte sequence", "\xc3\xa9", u"\u00e9", std::nullopt},
      {"surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600", std::nullopt},
      {"stray byte", "\xff", u"", 0},
      {"encoded surrogate", "\xed\xa0\x80", u"", 0},
  };
  for (const Case& c : cases) {
    // Forty prefixes put the sequence at each place of two whole sixteen-byte blocks and into a
    // third.
    for (size_t before = 0; before < 40; ++before) {
      const std::string bytes = std::string(before, 'a') + std::string(c.bytes) + "bc";
      const std::u16string text = std::u16string(before, u'a') + std::u16string(c.text) + u"bc";
      const std::string where = std::string(c.name) + " after " + std::to_string(before);
      std::optional<size_t> invalidAt;
      // The table's offset is relative to the sequence, so the prefix length is added.
      if (c.invalidAt) invalidAt = before + *c.invalidAt;
      EXPECT_EQ(findInvalidUTF8(bytes), invalidAt) << where;
      if (invalidAt) {
        EXPECT_FALSE(utf16FromUTF8(bytes)) << where;
        // Malformed rows have no expected text, so the checks below do not apply to them.
        continue;
      }
      EXPECT_EQ(utf16FromUTF8(bytes), text) << where;
      EXPECT_EQ(utf8FromUTF16(text), bytes) << where;
      EXPECT_FALSE(hasLoneSurrogate(text)) << where;
      // Only the surrogate pair has two units. Dropping three units removes "bc" and the trail
      // surrogate, which leaves the lead alone at the very end.
      if (c.text.size() == 2) {
        EXPECT_TRUE(hasLoneSurrogate(text.substr(0, text.size() - 3))) << where << ", cut";
      }
    }
  }
}

TEST(TextEncoding, FindsWhereUTF8GoesWrongAndLoneSurrogates) {
  struct Case {
    const char* name;
    std::string_view bytes;
    // The offset is where the bad sequence starts, not the byte that spoils it: ED A0 80 gives 0,
    // although ED alone could begin a valid character.
    std::optional<size_t> invalidAt;
  } cases[] = {
      {"well-formed", "a\xc3\xa9\xf0\x9f\x98\x80", std::nullopt},
      {"NUL inside", "a\0b"sv, std::nullopt},
      {"stray byte", "ok\xff", 2},
      {"cut short", "\xc3", 0},
      {"overlong", "ab\xc0\xaf", 2},
      {"encoded surrogate", "\xed\xa0\x80", 0},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
      {"lone continuation byte", "x\x80", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findInvalidUTF8(c.bytes), c.invalidAt) << c.name;
    EXPECT_EQ(utf16FromUTF8(c.bytes).has_value(), !c.invalidAt) << c.name << ": the two agree";
  }

  EXPECT_FALSE(hasLoneSurrogate(u"a\u00e9\U0001F600"));
  // In the last text the first lead is alone even though a proper pair follows it. The second
  // literal is split because a hex escape takes in every hex digit after it, and b is one.
  for (std::u16string_view text : {u"\xd800"sv,
                                   u"a\xdc00"
                                   "b"sv,
                                   u"\xdc00\xd800"sv, u"\xd83d\xd83d\xde00"sv})
    EXPECT_TRUE(hasLoneSurrogate(text)) << text.size() << " units";
}

}  // namespace
}  // namespace tarn
