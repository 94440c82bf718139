/*
 * Drives TarnJsonUTF8Stream through single bytes, literals, whitespace, strings and digits, and
 * checks both what a call returns and where it leaves the position. Many tests load bytes through
 * Loaded, make one call and then read the index. For getSimpleString, expectScan tells three
 * outcomes apart: no stop byte, a run, or an absent run for ill-formed UTF-8. The randomized test
 * holds the same call against wellFormedUTF8, a slow reference written here, once for each value
 * of a global flag that the fixture sets and puts back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "JSON3/TarnJsonUTF8Stream.h"
#include "JSON3/detail/UTF8Judges.h"
#include "tests/PrintableBytes.h"

namespace tarn {
namespace {

// A stream holding the bytes, with the position at `index`.
struct Loaded {
  // Bytes go in before the position is set, since a position is an offset into bytes already held.
  // Some tests pass a temporary string, gone once the declaration ends, so they rely on appendData
  // having taken its own copy.
  explicit Loaded(std::string_view bytes, size_t index = 0) {
    stream.appendData(bytes);
    stream.setIndex(index);
  }
  TarnJsonUTF8Stream stream;
};

TEST(TarnJsonUTF8Stream, AppendDiscardsOnlyTheConsumedBytes) {
  TarnJsonUTF8Stream stream;
  stream.appendData("abcdefgh");
  stream.appendData("ij");  // position 0: nothing is dropped
  EXPECT_TRUE(stream.haveRemainingCharacters(10));
  EXPECT_FALSE(stream.haveRemainingCharacters(11));

  // Five consumed bytes go at the next append: "fghij" moves to the front, "kl" follows, and the
  // position goes from 5 to 0 so that it still points at 'f'.
  stream.setIndex(5);
  stream.appendData("kl");
  EXPECT_EQ(stream.index(), 0u);
  uint16_t unit = 0;
  ASSERT_TRUE(stream.getUnichar(unit));
  EXPECT_EQ(unit, 'f') << "the byte at offset 5 is now at offset 0";
  EXPECT_TRUE(stream.skipCharactersLength("fghijkl", 7));
  EXPECT_FALSE(stream.haveRemainingCharacters(1));
}

TEST(TarnJsonUTF8Stream, EndOfBufferIsAFalseResult) {
  Loaded streamBytes("ab", 1);
  TarnJsonUTF8Stream& stream = streamBytes.stream;
  uint16_t unit = 0x1234;
  EXPECT_FALSE(stream.getNextUnichar(unit));
  EXPECT_EQ(stream.index(), 2u) << "stepping happens whatever follows";
  EXPECT_FALSE(stream.getUnichar(unit));
  EXPECT_EQ(unit, 0x1234) << "nothing is written at the end";
  EXPECT_TRUE(stream.haveRemainingCharacters(0));
  EXPECT_FALSE(stream.haveRemainingCharacters(1));

  TarnJsonUTF8Stream empty;
  EXPECT_FALSE(empty.getUnichar(unit));
  EXPECT_TRUE(empty.haveRemainingCharacters(0));
}

// A byte is taken as a signed char and then widened: 0xC3 is -61, which becomes 0xFFC3. Bytes from
// 0x80 up therefore land at 0xFF80 to 0xFFFF and cannot be mistaken for an ASCII unit in a
// comparison.
TEST(TarnJsonUTF8Stream, BytesAreSignExtendedIntoUnits) {
  struct Case {
    char byte;
    uint16_t unit;
  } cases[] = {{'\x00', 0x0000}, {'\x41', 0x0041}, {'\x7F', 0x007F},
               {'\x80', 0xFF80}, {'\xC3', 0xFFC3}, {'\xFF', 0xFFFF}};
  for (const Case& c : cases) {
    Loaded streamBytes(std::string_view(&c.byte, 1));
    TarnJsonUTF8Stream& stream = streamBytes.stream;
    uint16_t unit = 0;
    ASSERT_TRUE(stream.getUnichar(unit));
    EXPECT_EQ(unit, c.unit) << printable(std::string_view(&c.byte, 1));
  }
}

TEST(TarnJsonUTF8Stream, LiteralComparisonMovesOnlyOnEquality) {
  Loaded streamBytes("truex");
  TarnJsonUTF8Stream& stream = streamBytes.stream;
  // The first two letters match and the third does not, yet the position stays at 0, so a caller
  // can try another literal from the same place.
  EXPECT_FALSE(stream.skipCharactersLength("trUe", 4));
  EXPECT_EQ(stream.index(), 0u);
  EXPECT_TRUE(stream.skipCharactersLength("true", 4));
  EXPECT_EQ(stream.index(), 4u);
}

TEST(TarnJsonUTF8Stream, WhitespaceIsTabLineFeedCarriageReturnAndSpaceOnly) {
  std::string spaces(40, ' ');
  struct Case {
    std::string input;
    size_t stop;
  } cases[] = {
      {"x", 0},
      {"\t\n\r x", 4},
      {"\f", 0},
      {" \f", 1},
      {"\v", 0},
      {" \xA0", 1},  // no byte above 0x7F is whitespace
      {"\x1C", 0},
      {"   ", 3},
      {spaces + "x", 40},  // long runs go sixteen bytes at a time
      {spaces + "\f", 40},
      {spaces, 40},
      {std::string(17, '\n') + "\t\r\f", 19},
      {std::string(31, '\t') + "]", 31},
  };
  for (const Case& c : cases) {
    Loaded streamBytes(c.input);
    TarnJsonUTF8Stream& stream = streamBytes.stream;
    stream.skipWhitespace();
    EXPECT_EQ(stream.index(), c.stop) << printable(c.input);
  }
  Loaded streamBytes("a  b", 1);
  TarnJsonUTF8Stream& stream = streamBytes.stream;
  stream.skipWhitespace();
  EXPECT_EQ(stream.index(), 3u) << "starts at the position";
}

// Indentation goes thirty-two bytes at a time: a line break or tab among the spaces, and the
// byte that ends the run, at every place of such a step and the next.
TEST(TarnJsonUTF8Stream, LongWhitespaceRunsStopAtTheirFirstOtherByteWhereverItFalls) {
  for (size_t length = 0; length <= 70; ++length)
    for (char inside : {' ', '\n', '\t', '\r'})
      for (char stop : {'x', '\f', '\xA0'}) {
        std::string input = "\n" + std::string(length, ' ');
        // The changed byte is near the middle: length 10 puts it at 1 + 5 = 6. With length 0 there
        // is no space to replace, and the index would fall on the string's terminator.
        if (length > 0) input[1 + length / 2] = inside;
        // The four spaces after the stop byte would carry the position on if that byte were taken
        // for whitespace.
        Loaded streamBytes(input + stop + "    ");
        streamBytes.stream.skipWhitespace();
        EXPECT_EQ(streamBytes.stream.index(), input.size())
            << printable(input) << " then " << printable(std::string(1, stop));
      }
}

// A scan from the start of `input`: found or not, the run (or absent) and the position after.
struct ScanCase {
  std::string input;
  // False means that the buffer ended before a stop byte, so more data could still continue the
  // run.
  bool found;
  // Absent together with a found stop byte means that the bytes before it are ill-formed; with
  // found false this field is not looked at.
  std::optional<std::string> run;
  size_t position;
};

void expectScan(const ScanCase& c, const std::string& label) {
  Loaded streamBytes(c.input);
  TarnJsonUTF8Stream& stream = streamBytes.stream;
  // Filled beforehand so that three outcomes can be told apart: left as it was, replaced by a run,
  // or emptied.
  std::optional<Value> run = Value::string("untouched");
  bool found = stream.getSimpleString(run);
  EXPECT_EQ(found, c.found) << label;
  EXPECT_EQ(stream.index(), c.position) << label;
  if (!c.found) {
    EXPECT_EQ(run->string(), "untouched") << label << ": nothing written without a stop byte";
  } else if (!c.run) {
    EXPECT_FALSE(run.has_value()) << label << ": ill-formed UTF-8 gives an absent string";
  } else {
    // A failed assertion here leaves only this function, and that keeps the next line from reading
    // an empty optional.
    ASSERT_TRUE(run.has_value()) << label;
    EXPECT_EQ(run->string(), *c.run) << label;
  }
}

TEST(TarnJsonUTF8Stream, ScanStopsAtControlBytesQuotationMarkAndBackslash) {
  std::string letters(40, 'a');
  // The rows give input, found, run and position. The row with a tab stops there, at 2, and not at
  // the quotation mark after it. A lone \xC3 before the mark stops at 1 with an absent run, since
  // the lead byte has no continuation. The row with a zero byte states its length, or the literal
  // would end there. Position 82 is 40 letters, 2 bytes and 40 letters.
  const ScanCase cases[] = {
      {"abc\"", true, "abc", 3},
      {"abc", false, {}, 3},
      {"\"", true, "", 0},
      {"ab\tc\"", true, "ab", 2},
      {"ab\\n\"", true, "ab", 2},
      {std::string("ab\0c", 4), true, "ab", 2},
      {"ab\x1F", true, "ab", 2},
      {"a\x7F~\"", true, "a\x7F~", 3},
      {"a b/'\"", true, "a b/'", 5},
      {"\xC3\xA9\"", true, "\xC3\xA9", 2},
      {"\xFF\"", true, {}, 1},
      {"\xC3\"", true, {}, 1},
      {"\xFF", false, {}, 1},
      {"\xC3", false, {}, 1},
      // Sixteen bytes at a time, with the stop byte at every place of a chunk.
      {letters + "\"", true, letters, 40},
      {letters.substr(0, 16) + "\"", true, letters.substr(0, 16), 16},
      {letters.substr(0, 15) + "\\" + letters, true, letters.substr(0, 15), 15},
      {letters.substr(0, 17) + "\n" + letters, true, letters.substr(0, 17), 17},
      {letters.substr(0, 31) + "\"" + letters, true, letters.substr(0, 31), 31},
      {letters, false, {}, 40},
      {letters + "\xC3\xA9" + letters + "\"", true, letters + "\xC3\xA9" + letters, 82},
      {letters + "\xC3\xA9" + letters, false, {}, 82},
  };
  for (const ScanCase& c : cases) expectScan(c, printable(c.input));
}

TEST(TarnJsonUTF8Stream, ScanRefusesEveryIllFormedSequence) {
  struct Case {
    std::string bytes;
    bool wellFormed;
  } cases[] = {
      {"\xC2\x80", true},          // U+0080, the first of two bytes
      {"\xDF\xBF", true},          // U+07FF
      {"\xE0\xA0\x80", true},      // U+0800, the first of three bytes
      {"\xE3\x81\x82", true},      // U+3042
      {"\xED\x9F\xBF", true},      // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},      // U+E000, above them
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xF0\x90\x80\x80", true},  // U+10000, the first of four bytes
      {"\xF0\x9D\x84\x9E", true},  // U+1D11E
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last
      {"\xC0\x80", false},         // overlong forms
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x80\x80\x80", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},  // encoded surrogates
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"\x80", false},  // stray continuation bytes
      {"\xBF", false},
      {"a\xA9", false},
      {"\xC3\xA9\xA9", false},
      {"\xC3", false},  // missing continuation bytes
      {"\xC3~", false},
      {"\xE2\x82", false},
      {"\xE2~\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xF0\x9F~\x98", false},
  };
  // Every case alone, near the end of the buffer, and far from it, after a long ASCII run.
  std::string pad(20, 'p');
  for (const Case& c : cases) {
    for (const std::string& before : {std::string(), pad}) {
      for (const std::string& after : {std::string(), pad}) {
        std::string run = before + c.bytes;
        // The stop byte is found at run.size() even after a fault: with the pad in front, a lone
        // \xC3 gives position 21 and an absent run. This holds as long as no case contains a stop
        // byte itself.
        ScanCase scan{run + "\"" + after, true, std::nullopt, run.size()};
        if (c.wellFormed) scan.run = run;
        expectScan(scan, printable(scan.input));
      }
    }
  }
}

TEST(TarnJsonUTF8Stream, ScanAtTheEndOfTheBufferIsUnfinishedWhateverTheBytes) {
  for (std::string bytes :
       {"\xE3\x81", "\xF0\x9F\x98", "\xED\xA0", "\xC0", "\x80\x80\x80\x80\x80"}) {
    for (const std::string& before : {std::string(), std::string(20, 'p')}) {
      // \xED\xA0 could only grow into a surrogate and \xC0 is a fault already, yet both count as
      // unfinished. The position goes to the end, which is 22 for the padded \xE3\x81.
      std::string input = before + bytes;
      expectScan({input, false, std::nullopt, input.size()}, printable(input));
    }
  }
  // A stop byte inside a cut sequence ends the run there, ill-formed.
  expectScan({"\xE3\x81\"xyz", true, std::nullopt, 2}, "cut by a quotation mark");
}

TEST(TarnJsonUTF8Stream, ScanStartsAtThePosition) {
  Loaded streamBytes("\"abc\"", 1);
  TarnJsonUTF8Stream& stream = streamBytes.stream;
  std::optional<Value> run;
  ASSERT_TRUE(stream.getSimpleString(run));
  EXPECT_EQ(run->string(), "abc");
  EXPECT_EQ(stream.index(), 4u);
}

TEST(TarnJsonUTF8Stream, RangesDecodeWithoutMoving) {
  // Offsets: x at 0, the two-byte character at 1 and 2, y at 3, the encoded surrogate at 4 to 6
  // and z at 7.
  Loaded streamBytes("x\xC3\xA9y\xED\xA0\x80z", 3);
  TarnJsonUTF8Stream& stream = streamBytes.stream;
  std::optional<Value> range = stream.stringWithRange(0, 4);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->string(), "x\xC3\xA9y");
  EXPECT_FALSE(stream.stringWithRange(4, 3).has_value()) << "an encoded surrogate";
  EXPECT_FALSE(stream.stringWithRange(0, 2).has_value()) << "a cut sequence";
  EXPECT_EQ(stream.stringWithRange(2, 0)->string(), "");
  EXPECT_EQ(stream.index(), 3u);
}

TEST(TarnJsonUTF8Stream, DigitStepsGoUpToEightOrSixteenAtATime) {
  using Step = bool (TarnJsonUTF8Stream::*)(unsigned&, uint64_t&);
  const Step eight = &TarnJsonUTF8Stream::skipDigits;
  const Step sixteen = &TarnJsonUTF8Stream::skipDigitsWide;
  struct Case {
    Step step;
    std::string input;
    // False when fewer bytes than a whole step remain, even if they are digits: "1234567" is
    // refused by the step of eight.
    bool enough;
    // How many digits lead the step, at most its width. The position moves by this much, so
    // "12.45678" leaves it on the point.
    unsigned count;
    uint64_t value;
  } cases[] = {
      {eight, "12345678", true, 8, 12345678},
      {eight, "123456789", true, 8, 12345678},
      {eight, "99999999", true, 8, 99999999},
      {eight, "00000001", true, 8, 1},
      {eight, "1234567]", true, 7, 1234567},
      {eight, "12.45678", true, 2, 12},
      {eight, "0e000000", true, 1, 0},
      {eight, "x1234567", true, 0, 0},
      {eight, "/:/:/:/:", true, 0, 0},  // the neighbours of the digits
      {eight, "9:999999", true, 1, 9},
      {eight, "1\xFA\xFB\xFC\xFD\xFE\xFF\xFF", true, 1, 1},
      {eight, "123\x80~567", true, 3, 123},
      {eight, "1234567", false, 0, 0},
      {sixteen, "1234567890123456", true, 16, 1234567890123456},
      {sixteen, "99999999999999999", true, 16, 9999999999999999},
      {sixteen, "613616999999977,", true, 15, 613616999999977},
      {sixteen, "123456789]......", true, 9, 123456789},
      {sixteen, "12345678.0000000", true, 8, 12345678},
      {sixteen, "0000000000000001", true, 16, 1},
      {sixteen, "65.6136169999999", true, 2, 65},
      {sixteen, "x123456789012345", true, 0, 0},
      {sixteen, "/:/:/:/:/:/:/:/:", true, 0, 0},  // the neighbours of the digits
      {sixteen, "1234567\x80~9012345", true, 7, 1234567},
      {sixteen, "12345678901\xFF~3456", true, 11, 12345678901},
      {sixteen, "123456789012345", false, 0, 0},
  };
  for (const Case& c : cases) {
    Loaded streamBytes(c.input);
    TarnJsonUTF8Stream& stream = streamBytes.stream;
    // No row expects 99, so a call that reports success without setting both outputs fails, also
    // where the expected count and value are 0.
    unsigned count = 99;
    uint64_t value = 99;
    std::string name = (c.step == eight ? "8: " : "16: ") + printable(c.input);
    EXPECT_EQ((stream.*c.step)(count, value), c.enough) << name;
    if (!c.enough) {
      EXPECT_EQ(stream.index(), 0u) << name;
      continue;
    }
    EXPECT_EQ(count, c.count) << name;
    EXPECT_EQ(value, c.value) << name;
    EXPECT_EQ(stream.index(), c.count) << name;
  }
}

// Well-formed UTF-8 by the Unicode table, one sequence at a time.
bool wellFormedUTF8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : 0; };
    uint8_t lead = byte(at);
    // Length 0 marks bytes that cannot start a sequence: 0x80 to 0xBF continue one, 0xC0 and 0xC1
    // would be overlong, and from 0xF5 on the value would pass U+10FFFF.
    size_t length = lead < 0x80                    ? 1
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) return false;
    // The second byte carries the narrower limits. E0 9F BF would encode U+07FF, which two bytes
    // hold, so E0 needs at least A0, and F0 needs 90 for the same reason. ED stops at 9F, below
    // the surrogates, and F4 at 8F, which ends at U+10FFFF.
    uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (length > 1 && (byte(at + 1) < low || byte(at + 1) > high)) return false;
    for (size_t i = 2; i < length; ++i)
      if ((byte(at + i) & 0xC0) != 0x80) return false;
    at += length;
  }
  return true;
}

// Each judge of sixteen bytes at a time in turn: the lookup tables (where the CPU has SSSE3) and
// the SSE2 judge that older CPUs take.
class UTF8Judges : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::utf8TablesAllowed = GetParam(); }
  // The flag is global, so without this the tests that run later would keep the setting of the
  // last instance.
  void TearDown() override { detail::utf8TablesAllowed = true; }
};

INSTANTIATE_TEST_SUITE_P(TarnJsonUTF8Stream, UTF8Judges, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tables" : "SSE2";
                         });

TEST_P(UTF8Judges, RunsOfEveryShapeAreJudgedAsTheUnicodeTableSays) {
  // Whole sequences and faults at every offset, within sixteen bytes and across their edges.
  // clang-format off
  const std::vector<std::string> pieces = {
      "a", " ", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x8B", "\xE2\x9D\xA4\xEF\xB8\x8F",
      "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF", "\xE0\xA0\x80", "\xF0\x90\x80\x80",
      // faults
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC3", "\xE3\x81", "\xE0\x80\x80", "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80", "\xFF", "\xFE", "\xF0\x9F\x98", "\xC0", "\xC1", "\xF8",
  };
  // clang-format on
  uint32_t seed = 12345;
  // A fixed seed and wrapping 32-bit arithmetic give the same pieces on every run, so a failure
  // can be repeated. The low 16 bits are dropped because they cycle quickly in such a generator.
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int round = 0; round < 20000; ++round) {
    // Roughly one pick in four is from the whole list and the rest from its first eleven entries,
    // the well-formed ones. The 11 below must change with that part of the list. No piece holds a
    // stop byte, so the body cannot end the run early.
    std::string body;
    // Mostly well-formed pieces, a fault now and then.
    for (size_t count = next() % 12; count > 0; --count)
      body += pieces[next() % 4 == 0 ? next() % pieces.size() : next() % 11];
    std::string padding = std::string(next() % 20, 'p');
    for (const std::string& after :
         {std::string("\""), std::string("\"") + padding, std::string()}) {
      // A three-byte character opens every run, so the scan meets a non-ASCII byte at once, and
      // the padding, 0 to 19 bytes, shifts where it falls.
      std::string bytes = padding + "\xE3\x81\x82" + body + after;
      Loaded loaded(bytes, padding.size());
      std::optional<Value> run;
      bool found = loaded.stream.getSimpleString(run);
      std::string name = printable(bytes);
      size_t end = padding.size() + 3 + body.size();
      if (after.empty()) {
        // No stop byte: the run is not finished, whatever its bytes.
        EXPECT_FALSE(found) << name;
        EXPECT_EQ(loaded.stream.index(), bytes.size()) << name;
        continue;
      }
      ASSERT_TRUE(found) << name;
      EXPECT_EQ(loaded.stream.index(), end) << name;
      std::string_view text(bytes.data() + padding.size(), end - padding.size());
      EXPECT_EQ(run.has_value(), wellFormedUTF8(text)) << name;
      if (run) {
        EXPECT_EQ(run->string(), text) << name;
      }
    }
  }
}

TEST(TarnJsonUTF8Stream, BorrowedBytesAreCopiedWhenKept) {
  std::string piece = "[\"abc";
  TarnJsonUTF8Stream stream;
  stream.borrowData(piece);
  // With '[' consumed, four bytes remain to be kept; they move to the front, which is why the
  // position reads 0 afterwards.
  stream.setIndex(1);
  stream.keepUnconsumedBytes();
  piece.assign(piece.size(), 'X');  // the caller may reuse its bytes now
  EXPECT_EQ(stream.index(), 0u);
  EXPECT_TRUE(stream.skipCharactersLength("\"abc", 4));
  EXPECT_FALSE(stream.haveRemainingCharacters(1));

  // Unconsumed bytes stay in front of a borrowed piece.
  Loaded keptBytes("\"ab");
  TarnJsonUTF8Stream& kept = keptBytes.stream;
  kept.borrowData("cd\"");
  kept.keepUnconsumedBytes();
  EXPECT_TRUE(kept.skipCharactersLength("\"abcd\"", 6));
}

}  // namespace
}  // namespace tarn
