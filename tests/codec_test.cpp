/*
 * Checks the conversions between a Descriptor tree, its source text and a Value, in both
 * directions and along the direct routes that build no tree. Text is parsed into a tree or
 * straight into a ValueUnpacker; a Value is packed into a tree or straight into a
 * DescriptorTextPrinter, and the tests hold the direct route against the one through the tree.
 * Many tests walk a table of cases, while seeded generators supply numbers, trees and source texts
 * in bulk. A printer is finished before its output is read, and the test that replaces the global
 * log sink puts it back.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "host/codec/DateObject.h"
#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorSink.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "platform/AssertionHandler.h"
#include "platform/SystemLog.h"

namespace tarn {

// GoogleTest finds this by argument-dependent lookup, so that a failed comparison shows the source
// text of a Descriptor. It has to stand in tarn itself: that lookup ignores using-directives, so
// it would not see a function in the unnamed namespace below.
void PrintTo(const Descriptor& descriptor, std::ostream* out) {
  *out << descriptorText(descriptor);
}

namespace {

// The argument must be well-formed UTF-8. Descriptor::text gives nothing for broken bytes, as for
// a lone "\xC3", and dereferencing the empty optional here would be undefined behaviour.
Descriptor text(std::string_view utf8) { return *Descriptor::text(utf8); }
// Unlike text(), this also accepts bytes that are not UTF-8, and the test for broken Strings
// relies on that to build its values.
Value str(std::string_view utf8) { return Value::string(utf8); }

// A source that does not parse is recorded as a failure with the parser's message, and the null
// descriptor returned in its place lets the calling test run on instead of dereferencing nothing.
Descriptor parse(std::string_view source) {
  std::string error;
  std::optional<Descriptor> descriptor = parseDescriptorText(source, error);
  EXPECT_TRUE(descriptor) << source << ": " << error;
  return descriptor ? *descriptor : Descriptor::null();
}

// --- text form --------------------------------------------------------------------------------

TEST(DescriptorText, ReadsEachKindOfValue) {
  // The number rows sit on the edges of the types: INT32_MAX and the next number are both
  // integers, and so is INT64_MIN, but 9223372036854775808 is one past INT64_MAX and becomes a
  // real. The bytes \xC2\xAC are the sign ¬, which together with the line break after it counts as
  // white space. The literal u"\xD800" "A" is in two parts because a hex escape takes in all hex
  // digits that follow, and A is one.
  struct Case {
    const char* source;
    Descriptor expected;
  } cases[] = {
      {"{}", Descriptor::list()},
      {"{1, 2, \"x\"}",
       Descriptor::list({Descriptor::integer(1), Descriptor::integer(2), text("x")})},
      {"{name:\"Ann\", |first name|:\"A\"}",
       Descriptor::userRecord({{u"name", text("Ann")}, {u"first name", text("A")}})},
      {"\"a\\\"b\\\\c\\nd\\re\\tf\"", text("a\"b\\c\nd\re\tf")},
      {"\"line\nbreak\"", text("line\nbreak")},
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", Descriptor::text(u"\u00E9\U0001F600")},
      {"-12", Descriptor::integer(-12)},
      {"2147483647", Descriptor::integer(INT32_MAX)},
      {"2147483648", Descriptor::integer(int64_t(INT32_MAX) + 1)},
      {"-9223372036854775808", Descriptor::integer(INT64_MIN)},
      {"9223372036854775808", Descriptor::real(9223372036854775808.0)},
      {"1.5", Descriptor::real(1.5)},
      {"-0.25", Descriptor::real(-0.25)},
      {"-0.0", Descriptor::real(-0.0)},
      {"1.0E+20", Descriptor::real(1e20)},
      {"2.5E-7", Descriptor::real(2.5e-7)},
      {"3e2", Descriptor::real(300)},
      {"true", Descriptor::boolean(true)},
      {"false", Descriptor::boolean(false)},
      {"missing value", Descriptor::missingValue()},
      {"missing  value", Descriptor::missingValue()},
      {"null", Descriptor::null()},
      {"«class abcd»", Descriptor::type(fourCharCode("abcd"))},
      {"«class ldt »", Descriptor::type(fourCharCode("ldt "))},
      {"«class 0x0000000A»", Descriptor::type(10)},
      {"date \"Monday, 1 January 2024 at 00:00:00\"",
       Descriptor::date("Monday, 1 January 2024 at 00:00:00")},
      {"«data utxtD8000041»", Descriptor::text(u"\xD800"
                                               "A")},
      {"«data doub7FF0000000000000»", Descriptor::real(std::numeric_limits<double>::infinity())},
      {" \t\n{ 1 ,\r\n 2 } ", Descriptor::list({Descriptor::integer(1), Descriptor::integer(2)})},
      {"{1, \xC2\xAC\n2}", Descriptor::list({Descriptor::integer(1), Descriptor::integer(2)})},
      {"{true:1}", Descriptor::userRecord({{u"true", Descriptor::integer(1)}})},
      {"{|a\\|b\\\\c\\n|:1}", Descriptor::userRecord({{u"a|b\\c\n", Descriptor::integer(1)}})},
      {"{||:1}", Descriptor::userRecord({{u"", Descriptor::integer(1)}})},
      // keyword labels keep their place; user labels gather where the first of them stands
      {"{«class abcd»:1, a:2, «class efgh»:3, b:4}",
       Descriptor::record(
           {{fourCharCode("abcd"), Descriptor::integer(1)},
            {userFieldsKeyword, Descriptor::list({text("a"), Descriptor::integer(2), text("b"),
                                                  Descriptor::integer(4)})},
            {fourCharCode("efgh"), Descriptor::integer(3)}})},
      {"{{}, {a:{}}}", Descriptor::list({Descriptor::list(),
                                         Descriptor::userRecord({{u"a", Descriptor::list()}})})},
  };
  // ASSERT_TRUE ends the test at the first source that does not parse, since the next line
  // dereferences the result; a wrong value only fails its own row.
  for (const Case& c : cases) {
    std::string error;
    std::optional<Descriptor> descriptor = parseDescriptorText(c.source, error);
    ASSERT_TRUE(descriptor) << c.source << ": " << error;
    EXPECT_EQ(*descriptor, c.expected) << c.source << " read as " << descriptorText(*descriptor);
  }
}

TEST(DescriptorText, PrintsOneLineThatReadsBack) {
  // From 0.0001 up to just below 10000 a real prints as a plain decimal, and outside that range
  // with an exponent: 9999.5 stays as it is, 1e4 becomes 1.0E+4. A whole real keeps its ".0",
  // without which 100.0 would read back as an integer. Infinities and NaN have no decimal spelling
  // and go out as their sixteen hex digits.
  struct Case {
    Descriptor descriptor;
    const char* printed;
  } cases[] = {
      {Descriptor::list(), "{}"},
      {Descriptor::list({Descriptor::integer(1), text("x")}), "{1, \"x\"}"},
      {Descriptor::userRecord(
           {{u"name", text("Ann")}, {u"tags", Descriptor::list({Descriptor::integer(1)})}}),
       "{name:\"Ann\", tags:{1}}"},
      {Descriptor::userRecord({{u"first name", Descriptor::integer(1)},
                               {u"9lives", Descriptor::integer(2)},
                               {u"a|b\\c\n\r\td\"", Descriptor::integer(3)},
                               {u"", Descriptor::integer(4)}}),
       "{|first name|:1, |9lives|:2, |a\\|b\\\\c\\n\\r\\td\"|:3, ||:4}"},
      {text("q\"b\\n\nr\rt\t"), "\"q\\\"b\\\\n\\nr\\rt\\t\""},
      {text("\xC3\xA9"), "\"\xC3\xA9\""},
      {Descriptor::text(u"a\xDC00"), "«data utxt0061DC00»"},
      {Descriptor::integer(-12), "-12"},
      {Descriptor::integer(INT64_MAX), "9223372036854775807"},
      {Descriptor::real(1.5), "1.5"},
      {Descriptor::real(-0.25), "-0.25"},
      {Descriptor::real(100), "100.0"},
      {Descriptor::real(0), "0.0"},
      {Descriptor::real(-0.0), "-0.0"},
      {Descriptor::real(0.1), "0.1"},
      {Descriptor::real(1e-4), "0.0001"},
      {Descriptor::real(9.87654321e-5), "9.87654321E-5"},
      {Descriptor::real(9999.5), "9999.5"},
      {Descriptor::real(1e4), "1.0E+4"},
      {Descriptor::real(12345.6), "1.23456E+4"},
      {Descriptor::real(1e20), "1.0E+20"},
      {Descriptor::real(2.5e-7), "2.5E-7"},
      {Descriptor::real(1.7976931348623157e308), "1.7976931348623157E+308"},
      {Descriptor::real(5e-324), "5.0E-324"},
      {Descriptor::real(std::numeric_limits<double>::infinity()), "«data doub7FF0000000000000»"},
      {Descriptor::real(-std::numeric_limits<double>::infinity()), "«data doubFFF0000000000000»"},
      {Descriptor::real(std::numeric_limits<double>::quiet_NaN()), "«data doub7FF8000000000000»"},
      {Descriptor::boolean(true), "true"},
      {Descriptor::boolean(false), "false"},
      {Descriptor::missingValue(), "missing value"},
      {Descriptor::type(fourCharCode("abcd")), "«class abcd»"},
      {Descriptor::type(0x0000000A), "«class 0x0000000A»"},
      {Descriptor::null(), "null"},
      {Descriptor::date("Monday, \"1\" January"), "date \"Monday, \\\"1\\\" January\""},
      {Descriptor::record({{fourCharCode("abcd"), Descriptor::integer(1)}}), "{«class abcd»:1}"},
      // a 'usrf' field that holds no label pairs stays a keyword field
      {Descriptor::record({{userFieldsKeyword, Descriptor::list({Descriptor::integer(1)})}}),
       "{«class usrf»:{1}}"},
      {Descriptor::record({{userFieldsKeyword, Descriptor::list()}}), "{«class usrf»:{}}"},
      {Descriptor::record({{userFieldsKeyword, Descriptor::list({Descriptor::text(u"\xD800"),
                                                                 Descriptor::integer(1)})}}),
       "{«class usrf»:{«data utxtD800», 1}}"},
  };
  // The row with NaN also goes through the last comparison here, so equality of descriptors has to
  // take two NaNs as equal, which a plain comparison of doubles would not do.
  for (const Case& c : cases) {
    std::string printed = descriptorText(c.descriptor);
    EXPECT_EQ(printed, c.printed);
    std::string error;
    std::optional<Descriptor> reread = parseDescriptorText(printed, error);
    ASSERT_TRUE(reread) << printed << ": " << error;
    EXPECT_EQ(*reread, c.descriptor) << printed << " reads back as " << descriptorText(*reread);
  }
}

// Braces with nothing between them do not say whether a list or a record was meant, and the parser
// settles on a list. An empty record therefore loses its kind on the way through text, which is
// why it has no row in the table of texts that read back.
TEST(DescriptorText, AnEmptyRecordPrintsAsAnEmptyList) {
  EXPECT_EQ(descriptorText(Descriptor::record()), "{}");
  EXPECT_EQ(parse("{}"), Descriptor::list());
}

// Needing a point in each printed real guards its kind: 1e16 printed as bare digits would read
// back as an integer. The sum 0.1 + 0.2 takes 17 digits, because the shorter 0.3 is a different
// double. The last sample, 2^53 + 1, has no double of its own and is already rounded to
// 9007199254740992 in the array.
TEST(DescriptorText, RealsPrintTheShortestDigitsThatReadBack) {
  // A spread of doubles across the whole range, each printed and read back bit for bit.
  double samples[] = {0.1 + 0.2,
                      1.0 / 3,
                      2.0 / 3 * 1e-5,
                      123456789.123,
                      6.02214076e23,
                      1e-300,
                      4.9406564584124654e-324,
                      2.2250738585072014e-308,
                      1e16,
                      9007199254740993.0};
  for (double sample : samples) {
    for (double value : {sample, -sample}) {
      std::string printed = descriptorText(Descriptor::real(value));
      EXPECT_EQ(parse(printed), Descriptor::real(value)) << printed;
      EXPECT_NE(printed.find('.'), std::string::npos) << printed;
    }
  }
  EXPECT_EQ(descriptorText(Descriptor::real(0.1 + 0.2)), "0.30000000000000004");
}

// The significant digits of a real's text and the power of ten of the first: "1.25E-7" and
// "0.000000125" are {"125", -7}, "100.0" {"1", 2}; the standard library's "1.25e-07" too.
std::pair<std::string, int> digitsAndExponent(std::string_view text) {
  std::string digits;
  // point counts the significant digits before the decimal point, or, below zero, the zeros
  // between the point and the first of them. In "0.000000125" six zeros bring it to -6, and -6 - 1
  // gives -7. In "100.0" it reaches 3, the digits 1000 are cut to 1, and 3 - 1 gives 2.
  int point = 0, exponent = 0;
  bool seenPoint = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'E' || c == 'e') {
      // std::stoi takes the sign and the leading zeros, so "E-7" and the library's "e-07" both
      // give -7, and "E+20" gives 20.
      exponent = std::stoi(std::string(text.substr(i + 1)));
      break;
    }
    if (c == '.') {
      seenPoint = true;
    } else if (c >= '0' && c <= '9') {
      // Leading zeros are not significant, but those after the point move the first digit one
      // place further down. A minus sign matches none of the branches and is passed over, so the
      // text of a negative real compares equal to that of its absolute value.
      if (digits.empty() && c == '0') {
        if (seenPoint) --point;
        continue;
      }
      digits += c;
      if (!seenPoint) ++point;
    }
  }
  while (digits.ends_with('0')) digits.pop_back();
  return {digits, exponent + point - 1};
}

// The expected digits come from std::to_chars without a precision, which gives the shortest text
// that reads back to the same double and, among several of that length, the one nearest to it.
// Only digits and exponent are compared, since the two sides lay out their text differently.
TEST(DescriptorText, RealsPrintTheStandardLibrarysShortestDigits) {
  // Doubles of every kind: any bit pattern, the short decimals documents hold, powers of two
  // (where the interval around a double is uneven) and their neighbours, subnormals.
  std::mt19937_64 random(20270103);
  std::vector<double> values;
  for (int i = 0; i < 300000; ++i) {
    // A random pattern can have the exponent bits of an infinity or a NaN. Those have no digits to
    // compare and are left out.
    double any = std::bit_cast<double>(random());
    if (std::isfinite(any) && any != 0) values.push_back(any);
    // The remainder is taken before the shift. Up to 17 digits shifted right by 0 to 56 bits give
    // integers from 17 digits down to one, and the exponent runs from -330 to 309. Some of these
    // overflow to infinity or underflow to zero in strtod; the loop that compares skips them.
    const std::string decimal = std::to_string(random() % 100000000000000000 >> (random() % 57)) +
                                "e" + std::to_string(int(random() % 640) - 330);
    values.push_back(std::strtod(decimal.c_str(), nullptr));
    // The remainder plus one lies between 1 and 0x000FFFFFFFFFFFFF: the exponent bits stay zero
    // and the fraction is not zero, which is exactly the range of the positive subnormals.
    values.push_back(std::bit_cast<double>(random() % 0x000FFFFFFFFFFFFF + 1));  // subnormal
  }
  // 2^-1074 is the smallest positive double and 2^1023 the largest power of two that a double
  // holds. The neighbour below 2^-1074 is zero, which the check in the next loop drops.
  for (int power = -1074; power <= 1023; ++power) {
    const double two = std::ldexp(1.0, power);
    values.insert(values.end(), {two, std::nextafter(two, 0.0), std::nextafter(two, 1e308)});
  }
  for (double value : values) {
    if (value == 0 || !std::isfinite(value)) continue;
    char expected[32];
    // to_chars writes no terminating zero, so the text is bounded by the end pointer here and in
    // the message. At most 17 digits, a point and a three-digit exponent with its sign fit well
    // within the 32 bytes.
    const char* end = std::to_chars(expected, expected + sizeof expected, std::fabs(value),
                                    std::chars_format::scientific)
                          .ptr;
    const std::string printed = descriptorText(Descriptor::real(value));
    // An assertion and not an expectation: with some 900,000 values, a fault in the printer would
    // otherwise flood the log, and the first value that differs is enough to find it.
    ASSERT_EQ(digitsAndExponent(printed), digitsAndExponent({expected, size_t(end - expected)}))
        << printed << " of " << std::string_view(expected, size_t(end - expected));
  }
}

TEST(DescriptorText, IntegersPrintAllTheirDigits) {
  std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max()};
  std::mt19937_64 random(20270104);
  // Each number of digits from 1 to 18 gets its smallest and largest number, a random one between,
  // and the negatives. The loop ends at 18 because one more round would compute 10^18 * 10, past
  // the range of int64_t; the 19-digit limits are listed above, the minimum without its negative,
  // which does not exist.
  for (int64_t power = 1, digits = 1; digits <= 18; power *= 10, ++digits)
    for (int64_t value : {power, power - 1, power * 10 - 1, power + int64_t(random() % power)})
      values.insert(values.end(), {value, -value});
  for (int64_t value : values)
    EXPECT_EQ(descriptorText(Descriptor::integer(value)), std::to_string(value)) << value;
}

TEST(DescriptorText, MalformedTextNamesTheLineColumnAndWhatWasExpected) {
  // Columns count characters, not bytes: in {"é" 1} the 1 is the seventh byte but stands in column
  // 6. A syntax error points at the character that does not fit, or one past the end, while 1E400
  // is named at its start because the whole number is out of range. The rows of 100,000 braces
  // stop at the 257th, before the missing or present closing braces matter.
  struct Case {
    std::string source;
    const char* error;
  } cases[] = {
      {"", "line 1, column 1: expected a value, found end of text"},
      {"{a:", "line 1, column 4: expected a value, found end of text"},
      {"{\"x\" 1}", "line 1, column 6: expected ',' or '}', found '1'"},
      {"{1, 2", "line 1, column 6: expected ',' or '}', found end of text"},
      {"{1,}", "line 1, column 4: expected a value, found '}'"},
      {"{a:1, 2}", "line 1, column 7: expected a label and ':', found '2'"},
      {"{1, a:2}", "line 1, column 5: expected a value, found 'a'"},
      {"{|a|}", "line 1, column 2: expected a value, found '|'"},
      {"{|a:1}", "line 1, column 7: expected '|', found end of text"},
      {"\"abc", "line 1, column 5: expected '\"', found end of text"},
      {"\"a\\qb\"", "line 1, column 4: expected one of \" \\ n r t after '\\', found 'q'"},
      {"{|a\\\"|:1}", "line 1, column 5: expected one of | \\ n r t after '\\', found '\"'"},
      {"1 2", "line 1, column 3: expected end of text, found '2'"},
      {"}", "line 1, column 1: expected a value, found '}'"},
      {"{1,\n2\n x}", "line 3, column 2: expected ',' or '}', found 'x'"},
      {"{\"\xC3\xA9\" 1}", "line 1, column 6: expected ',' or '}', found '1'"},
      {"maybe", "line 1, column 1: expected a value, found 'm'"},
      {"missing", "line 1, column 1: expected a value, found 'm'"},
      {"-", "line 1, column 2: expected a digit, found end of text"},
      {"1.", "line 1, column 3: expected a digit after the decimal point, found end of text"},
      {"1E", "line 1, column 3: expected a digit in the exponent, found end of text"},
      {"12abc", "line 1, column 3: expected the end of the number, found 'a'"},
      {"1E400", "line 1, column 1: expected a number within the range of a real, found '1'"},
      {"date 5", "line 1, column 6: expected the text of the date, found '5'"},
      {"«class ab»", "line 1, column 8: expected a four-character code and '»', found 'a'"},
      {"«class \x01"
       "abc»",
       "line 1, column 8: expected a printable ASCII character, found byte 0x01"},
      {"«data utxt00»", "line 1, column 11: expected four hex digits or '»', found '0'"},
      {"«data doub12»", "line 1, column 11: expected sixteen hex digits, found '1'"},
      {"«data long00000001»",
       "line 1, column 1: expected «class …», «data utxt…» or «data doub…», found '«'"},
      {"{a:1, «class usrf»:{}}",
       "line 1, column 7: expected either user labels or «class usrf» in a record, not both, found "
       "'«'"},
      {"\"ok\xFF\"", "line 1, column 4: expected UTF-8 text, found byte 0xFF"},
      {"{\xC3\xA9}", "line 1, column 2: expected a value, found '\xC3\xA9'"},
      {std::string(100000, '{'),
       "line 1, column 257: expected at most 256 nested lists and records, found '{'"},
      {std::string(100000, '{') + std::string(100000, '}'),
       "line 1, column 257: expected at most 256 nested lists and records, found '{'"},
  };
  // The messages show the first 40 bytes of a source, so that a failure in the rows of 100,000
  // braces stays readable.
  for (const Case& c : cases) {
    std::string error;
    std::optional<Descriptor> descriptor = parseDescriptorText(c.source, error);
    EXPECT_FALSE(descriptor) << c.source.substr(0, 40);
    EXPECT_EQ(error, c.error) << c.source.substr(0, 40);
  }
}

// AppleScript would read such a label as its own word, so a reply must put it between bars.
TEST(DescriptorText, ReservedWordLabelsGoBetweenBarsAndReadEitherWay) {
  // The word list is matched without regard to case but as whole words, so WITHOUT gets bars while
  // classes, which merely begins with class, does not. The label itself keeps its case. Reading
  // accepts both forms, because the colon after a bare word such as true already marks it as a
  // label.
  struct Case {
    std::u16string label;
    const char* printed;
    const char* bare;  // the same record written without bars
  } cases[] = {
      {u"class", "{|class|:1}", "{class:1}"},
      {u"true", "{|true|:1}", "{true:1}"},
      {u"if", "{|if|:1}", "{if:1}"},
      {u"Class", "{|Class|:1}", "{Class:1}"},
      {u"WITHOUT", "{|WITHOUT|:1}", "{WITHOUT:1}"},
      {u"about", "{|about|:1}", "{about:1}"},
      {u"without", "{|without|:1}", "{without:1}"},
      {u"classes", "{classes:1}", "{classes:1}"},
      {u"a", "{a:1}", "{a:1}"},
      {u"i", "{i:1}", "{i:1}"},
  };
  for (const Case& c : cases) {
    const Descriptor record = Descriptor::userRecord({{c.label, Descriptor::integer(1)}});
    EXPECT_EQ(descriptorText(record), c.printed) << c.printed;
    EXPECT_EQ(parse(c.printed), record) << c.printed;
    EXPECT_EQ(parse(c.bare), record) << c.bare;
  }
}

// Repeats a whole piece, which the fill constructor of std::string cannot do for a character of
// several bytes such as é.
std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(DescriptorText, ErrorsQuoteALongPieceOfSourceOnlyInPart) {
  // The excerpt is cut at 32 characters, but the size in parentheses is that of the whole text in
  // bytes. An a and 40 times é are 41 characters in 1 + 80 = 81 bytes; the excerpt keeps the a and
  // 31 of the é.
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"word", "'word'"},
      {std::string(32, 'x'), "'" + std::string(32, 'x') + "'"},
      {std::string(33, 'x'), "'" + std::string(32, 'x') + "...' (33 bytes)"},
      // Characters, not bytes: no UTF-8 sequence is cut.
      {"a" + repeated("\xC3\xA9", 40), "'a" + repeated("\xC3\xA9", 31) + "...' (81 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedExcerpt(c.text), c.quoted) << c.text.size();
}

// The printer remembers the labels it found bare; a label seen again prints as it did the first
// time, and one that differs in any byte, or in length, is judged afresh.
TEST(DescriptorText, RepeatedLabelsPrintAsTheFirstTime) {
  // The long labels differ where a careless comparison would miss it: two of 16 characters that
  // part at the last one, their common beginning of 15, and one of 17. Between them stand labels
  // that need bars, so a wrong match would show as bars missing or added.
  const std::u16string labels[] = {u"name",
                                   u"class",
                                   u"",
                                   u"first name",
                                   u"\u00E9",
                                   u"a1234567890123456",
                                   u"abcdefghijklmnop",
                                   u"abcdefghijklmnoq",
                                   u"abcdefghijklmno",
                                   u"IF",
                                   u"x",
                                   u"_y",
                                   u"y_"};
  const std::string printed =
      "{name:1, |class|:2, ||:3, |first name|:4, |\xC3\xA9|:5, a1234567890123456:6, "
      "abcdefghijklmnop:7, abcdefghijklmnoq:8, abcdefghijklmno:9, |IF|:10, x:11, _y:12, y_:13}";
  // The value is computed before push_back adds the field, so the numbers run from 1 to 13 and tie
  // each printed label to its place.
  std::vector<UserField> fields;
  for (const std::u16string& label : labels)
    fields.push_back({label, Descriptor::integer(int64_t(fields.size()) + 1)});
  // The record stands three times in one list so that a single printer meets the labels again.
  // Three separate calls of descriptorText would not show that the second and third time match the
  // first.
  const Descriptor record = Descriptor::userRecord(fields);
  EXPECT_EQ(descriptorText(Descriptor::list({record, record, record})),
            "{" + printed + ", " + printed + ", " + printed + "}");
}

TEST(DescriptorText, KeywordsMatchWithoutRegardToCase) {
  EXPECT_EQ(
      parse("{TRUE, False, NULL, Missing VALUE, DATE \"x\"}"),
      Descriptor::list({Descriptor::boolean(true), Descriptor::boolean(false), Descriptor::null(),
                        Descriptor::missingValue(), Descriptor::date("x")}));
  // a label keeps its case
  EXPECT_EQ(parse("{TRUE:1}"), Descriptor::userRecord({{u"TRUE", Descriptor::integer(1)}}));
}

TEST(DescriptorText, ReadsOneValueInsideALongerTextAndSaysWhereItEnded) {
  // The offset is both input and output. In the first row the value starts at byte 15, and its
  // five bytes "[1]" with the quotes end it at 20, leaving the note unread. White space at the
  // offset is not skipped but refused, an offset past the end is brought back to the end, and the
  // messages carry no line or column because the offset already tells the place.
  struct Case {
    std::string source;
    size_t offset;
    std::optional<Descriptor> expected;  // nothing: the value is not valid
    size_t end;                          // just past the value, or where it went wrong
    const char* error;
  } cases[] = {
      {"read JSON from \"[1]\" -- note", 15, text("[1]"), 20, ""},
      {"x {a:1}, more", 2, Descriptor::userRecord({{u"a", Descriptor::integer(1)}}), 7, ""},
      {"missing value user name", 0, Descriptor::missingValue(), 13, ""},
      {"-12 abc", 0, Descriptor::integer(-12), 3, ""},
      {"\"a\"\"b\"", 0, text("a"), 3, ""},
      {"(\"abc", 1, std::nullopt, 5, "expected '\"', found end of text"},
      {"{a:", 0, std::nullopt, 3, "expected a value, found end of text"},
      {"say {1 2}", 4, std::nullopt, 7, "expected ',' or '}', found '2'"},
      {"say  1", 4, std::nullopt, 4, "expected a value, found ' '"},
      {"12abc", 0, std::nullopt, 2, "expected the end of the number, found 'a'"},
      {"ok \"\xFF\"", 3, std::nullopt, 4, "expected UTF-8 text, found byte 0xFF"},
      {"\xFF \"x\"", 2, text("x"), 5, ""},  // what comes before the offset is not read
      {"abc", 7, std::nullopt, 3, "expected a value, found end of text"},
  };
  for (const Case& c : cases) {
    // Starting from a text that is not empty shows that success clears the error and does not
    // merely leave it alone.
    std::string error = "stale";
    size_t offset = c.offset;
    std::optional<Descriptor> descriptor = parseDescriptorValue(c.source, offset, error);
    EXPECT_EQ(descriptor, c.expected) << c.source;
    EXPECT_EQ(offset, c.end) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

TEST(DescriptorText, NamesWhatStandsAtAnOffset) {
  // A whole character is quoted, even one of several bytes. A byte is given in hex when it is a
  // control character, 0x7F included, or when it starts a sequence that the next byte does not
  // continue, as \xC3 before a parenthesis.
  struct Case {
    std::string source;
    size_t offset;
    const char* described;
  } cases[] = {
      {"ab", 1, "'b'"},         {"ab", 2, "end of text"},  {"a\xC3\xA9", 1, "'\xC3\xA9'"},
      {"\x01", 0, "byte 0x01"}, {"\xC3(", 0, "byte 0xC3"}, {"\x7F", 0, "byte 0x7F"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeSourceAt(c.source, c.offset), c.described) << c.source << " at " << c.offset;
}

TEST(DescriptorText, NestingUpToTheLimitIsRead) {
  // The innermost list holds a 1, so the source has exactly as many open braces as the limit
  // allows. Printing the tree must reach the same depth, and one more brace is the error in the
  // table of malformed texts.
  size_t depth = maxDescriptorTextDepth;
  std::string source = std::string(depth, '{') + "1" + std::string(depth, '}');
  Descriptor descriptor = parse(source);
  EXPECT_EQ(descriptorText(descriptor), source);
}

TEST(Descriptor, TextWithALoneSurrogateHasNoUTF8) {
  EXPECT_EQ(text("a\xC3\xA9\xF0\x9F\x98\x80").utf16(), u"a\u00E9\U0001F600");
  EXPECT_EQ(Descriptor::text(u"a\u00E9\U0001F600").utf8Text(), "a\xC3\xA9\xF0\x9F\x98\x80");
  // A surrogate can lack its partner in four ways: a high one alone, a low one in the middle, a
  // high one at the end of its range, and a pair in the wrong order. The second literal is split
  // because b would otherwise be read as another digit of the hex escape.
  for (std::u16string_view units : {u"\xD800",
                                    u"a\xDC00"
                                    "b",
                                    u"\xDBFF", u"\xDC00\xD800"})
    EXPECT_FALSE(Descriptor::text(std::u16string(units)).utf8Text()) << units.size();
  EXPECT_FALSE(Descriptor::text("\xC3"));
}

// A tree lives in one arena: what a caller keeps of it must keep the arena, and a tree put
// into another must be copied, not pointed to (AddressSanitizer sees the difference).
TEST(Descriptor, AdoptedTextKeepsItsOwnBytesAndIsRefusedWhole) {
  // The text is far too long for the storage inside a std::string, so its bytes stand on the heap
  // and moving the string can hand them over at the same address. The é replaces two bytes, which
  // keeps the size at 100,000.
  std::string document(100000, 'x');
  document.replace(50000, 2, "\xC3\xA9");
  // The address has to be taken before the move; afterwards document no longer owns these bytes.
  const char* const bytes = document.data();
  std::optional<Descriptor> kept = Descriptor::adoptText(std::move(document));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->utf8View()->data(), bytes);  // no copy
  EXPECT_EQ(kept->utf8View()->size(), 100000u);
  const Descriptor copied = *kept;  // a copy shares the kept bytes
  // The first owner goes before the copy is read, so the copy must hold a share of the bytes and
  // not just point at them.
  kept.reset();
  EXPECT_EQ(copied.utf8View()->substr(50000, 2), "\xC3\xA9");

  std::string broken = "ab\xFF";
  EXPECT_FALSE(Descriptor::adoptText(std::move(broken)));
  EXPECT_EQ(broken, "ab\xFF");  // left as it was, for the caller to say where it goes wrong
  EXPECT_EQ(Descriptor::adoptText(std::string()), text(""));
}

TEST(Descriptor, APartKeptOfATreeOutlivesItAndATreeGoesIntoAnotherByCopy) {
  std::optional<Descriptor> child;
  {
    // The tree ends with this block while child, one of its items, is printed after it. An item
    // that did not keep the arena alive would then be read from freed memory.
    const Descriptor tree = parse("{{\"kept\", 1}, {a:\"b\"}}");
    child = tree.items()[0];
  }
  EXPECT_EQ(descriptorText(*child), "{\"kept\", 1}");

  Descriptor outer = Descriptor::list();
  {
    const Descriptor inner = parse("{x:{\"inner text\"}}");
    // User labels are stored under one keyword field as a flat list of label, value, label, value,
    // so item 1 is the value of x. The new list therefore takes in a whole tree and a part of that
    // same tree, and both must survive the end of inner.
    outer = Descriptor::list({inner, inner.field(userFieldsKeyword)->items()[1]});
  }
  EXPECT_EQ(descriptorText(outer), "{{x:{\"inner text\"}}, {\"inner text\"}}");
  EXPECT_EQ(outer, parse(descriptorText(outer)));

  // Assignment replaces a tree that is still shared with child. Releasing child afterwards must
  // leave assigned with the tree of outer intact.
  Descriptor assigned = *child;
  assigned = outer;
  child.reset();
  EXPECT_EQ(assigned, outer);
}

// --- value codec ------------------------------------------------------------------------------

TEST(ValueCodec, PacksAndUnpacksEachKind) {
  // Each row goes both ways: pack(value) == descriptor and unpack(descriptor) == value.
  struct Case {
    // An empty list and an empty record stay distinct here, unlike in the text form, where both
    // are {}. In the last row the keyword field comes before the user labels, and the labels are
    // gathered into one usrf field that holds text and value in turn.
    const char* name;
    Value value;
    Descriptor descriptor;
  } cases[] = {
      {"text", str("Ann"), text("Ann")},
      {"long text", str("a text longer than the inline limit"),
       text("a text longer than the inline limit")},
      {"empty text", str(""), text("")},
      {"32-bit integer", Value::signedInteger(-12), Descriptor::integer(-12)},
      {"largest 32-bit", Value::signedInteger(INT32_MAX), Descriptor::integer(INT32_MAX)},
      {"smallest 32-bit", Value::signedInteger(INT32_MIN), Descriptor::integer(INT32_MIN)},
      {"64-bit integer", Value::signedInteger(int64_t(INT32_MAX) + 1),
       Descriptor::integer(int64_t(INT32_MAX) + 1)},
      {"smallest 64-bit", Value::signedInteger(INT64_MIN), Descriptor::integer(INT64_MIN)},
      {"real", Value::real(1.5), Descriptor::real(1.5)},
      {"negative zero", Value::real(-0.0), Descriptor::real(-0.0)},
      {"shared true", Value::sharedTrue(), Descriptor::boolean(true)},
      {"shared false", Value::sharedFalse(), Descriptor::boolean(false)},
      {"missing value", Value::typeValue(missingValueCode), Descriptor::missingValue()},
      {"type value", Value::typeValue(fourCharCode("abcd")),
       Descriptor::type(fourCharCode("abcd"))},
      {"null", Value::null(), Descriptor::null()},
      {"empty list", Value::array({}), Descriptor::list()},
      {"empty record", Value::dictionary({}), Descriptor::record()},
      {"list", Value::array({Value::signedInteger(1), str("x")}),
       Descriptor::list({Descriptor::integer(1), text("x")})},
      {"record in key order",
       Value::dictionary({{str("b"), Value::signedInteger(1)}, {str("a"), str("x")}}),
       Descriptor::userRecord({{u"b", Descriptor::integer(1)}, {u"a", text("x")}})},
      {"labels that need bars",
       Value::dictionary({{str("first name"), Value::sharedTrue()}, {str("a|b"), Value::null()}}),
       Descriptor::userRecord(
           {{u"first name", Descriptor::boolean(true)}, {u"a|b", Descriptor::null()}})},
      {"keyword keys",
       Value::dictionary({{Value::typeValue(fourCharCode("pnam")), str("x")},
                          {str("a"), Value::signedInteger(1)}}),
       Descriptor::record(
           {{fourCharCode("pnam"), text("x")},
            {userFieldsKeyword, Descriptor::list({text("a"), Descriptor::integer(1)})}})},
  };
  ValueCodec codec;
  for (const Case& c : cases) {
    EXPECT_EQ(codec.pack(c.value), c.descriptor)
        << c.name << ": " << descriptorText(codec.pack(c.value));
    std::optional<Value> unpacked = codec.unpack(c.descriptor);
    ASSERT_TRUE(unpacked) << c.name;
    EXPECT_EQ(*unpacked, c.value) << c.name << ": " << unpacked->description();
  }
}

TEST(ValueCodec, PacksTheNumbersOfTheReaderIntoTheNearestDescriptor) {
  // These rows go one way, from Value to Descriptor. An integer stays an integer as long as
  // int64_t holds it: UINT64_MAX does not fit and becomes the nearest double, 2^64. The three
  // arguments of Value::decimal are digits, power of ten and sign, so 25, -2, true is -0.25. A
  // decimal written with a fraction or an exponent becomes a real even when it is whole, as 10, -1
  // does.
  struct Case {
    const char* name;
    Value value;
    Descriptor descriptor;
  } cases[] = {
      {"unsigned within 32 bits", Value::unsignedInteger(1), Descriptor::integer(1)},
      {"unsigned at the 32-bit limit", Value::unsignedInteger(INT32_MAX),
       Descriptor::integer(INT32_MAX)},
      {"unsigned beyond 32 bits", Value::unsignedInteger(uint64_t(INT32_MAX) + 1),
       Descriptor::integer(int64_t(INT32_MAX) + 1)},
      {"unsigned at the 64-bit limit", Value::unsignedInteger(INT64_MAX),
       Descriptor::integer(INT64_MAX)},
      {"unsigned beyond 64 signed bits", Value::unsignedInteger(UINT64_MAX),
       Descriptor::real(18446744073709551616.0)},
      // 19-digit integers are Decimals from the reader; within 64 bits they stay integers
      {"decimal integer at the 64-bit limit",
       Value::decimal(*Decimal::fromText("9223372036854775807")), Descriptor::integer(INT64_MAX)},
      {"decimal integer at the negative 64-bit limit",
       Value::decimal(*Decimal::fromText("-9223372036854775808")), Descriptor::integer(INT64_MIN)},
      {"decimal integer of 19 digits", Value::decimal(*Decimal::fromText("1234567890123456789")),
       Descriptor::integer(1234567890123456789)},
      {"decimal integer past the 64-bit limit",
       Value::decimal(*Decimal::fromText("9223372036854775808")),
       Descriptor::real(9223372036854775808.0)},
      {"decimal integer past the negative 64-bit limit",
       Value::decimal(*Decimal::fromText("-9223372036854775809")),
       Descriptor::real(-9223372036854775808.0)},
      {"decimal integer of 20 digits", Value::decimal(*Decimal::fromText("12345678901234567890")),
       Descriptor::real(12345678901234567890.0)},
      {"whole decimal with a fraction stays real", Value::decimal(10, -1, false),
       Descriptor::real(1.0)},
      {"whole decimal with an exponent stays real", Value::decimal(1, 2, false),
       Descriptor::real(100.0)},
      {"small decimal", Value::decimal(15, -1, false), Descriptor::real(1.5)},
      {"negative decimal", Value::decimal(25, -2, true), Descriptor::real(-0.25)},
      // 0.1 correctly rounded, not 1 * 0.1 computed in binary
      {"decimal 0.1", Value::decimal(1, -1, false), Descriptor::real(0.1)},
      {"large decimal", Value::decimal(*Decimal::fromText("12345678901234567890.5")),
       Descriptor::real(12345678901234567890.5)},
      {"decimal beyond the range of a real", Value::decimal(*Decimal::fromText("1e400")),
       Descriptor::real(std::numeric_limits<double>::infinity())},
      {"boolean number", Value::boolean(true), Descriptor::boolean(true)},
      {"unshared BooleanValue", Value::unsharedBooleanValue(), Descriptor::boolean(false)},
  };
  ValueCodec codec;
  for (const Case& c : cases)
    EXPECT_EQ(codec.pack(c.value), c.descriptor)
        << c.name << ": " << descriptorText(codec.pack(c.value));
}

TEST(ValueCodec, UnpacksBooleansAsTheSharedInstances) {
  ValueCodec codec;
  EXPECT_TRUE(codec.unpack(Descriptor::boolean(true))->isSharedTrue());
  std::optional<Value> no = codec.unpack(Descriptor::boolean(false));
  // The kind is checked first, because a value that is no boolean at all would also answer false
  // to isSharedTrue.
  EXPECT_TRUE(ValueCodec::isBooleanValue(*no));
  EXPECT_FALSE(no->isSharedTrue());
  EXPECT_TRUE(ValueCodec::sharedTrue().isSharedTrue());
  EXPECT_FALSE(ValueCodec::sharedFalse().isSharedTrue());
  EXPECT_TRUE(ValueCodec::isTypeValue(ValueCodec::typeValue(missingValueCode)));
  EXPECT_EQ(ValueCodec::typeValue(missingValueCode).typeCode(), missingValueCode);
  EXPECT_FALSE(ValueCodec::isTypeValue(Value::null()));
}

// A Value has no kind for dates, so the text of the date travels unread inside an object and packs
// back to the same descriptor. The last check compares two objects unpacked separately, so their
// equality must go by content and not by address.
TEST(ValueCodec, UnpacksADateAsAValueOfItsOwnKind) {
  ValueCodec codec;
  std::optional<Value> date = codec.unpack(Descriptor::date("Monday, 1 January 2024 at 00:00:00"));
  ASSERT_TRUE(date);
  EXPECT_TRUE(date->isOther());
  EXPECT_EQ(date->className(), "Date");
  EXPECT_EQ(date->description(), "date \"Monday, 1 January 2024 at 00:00:00\"");
  EXPECT_EQ(codec.pack(*date), Descriptor::date("Monday, 1 January 2024 at 00:00:00"));
  EXPECT_EQ(*date, *codec.unpack(Descriptor::date("Monday, 1 January 2024 at 00:00:00")));
}

// A label that comes again replaces the value it had: z appears once, with 3, and not twice or
// with 1.
TEST(ValueCodec, UnpackKeepsTheRecordOrderAndTheLastOfARepeatedLabel) {
  ValueCodec codec;
  std::optional<Value> value = codec.unpack(parse("{z:1, a:2, z:3}"));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Value::dictionary({{str("z"), Value::signedInteger(3)},
                                       {str("a"), Value::signedInteger(2)}}));
}

TEST(ValueCodec, UnpackGivesNothingForWhatNoValueCanHold) {
  // One part that cannot be held makes the whole result nothing, even deep in a list, rather than
  // leaving a gap in it. The rows with usrf break the rule that its list alternates label text and
  // value: no list, a label without a value, or a label that is a number.
  struct Case {
    const char* name;
    Descriptor descriptor;
  } cases[] = {
      {"lone surrogate", Descriptor::text(u"\xD800")},
      {"lone surrogate in a list",
       Descriptor::list({Descriptor::integer(1), Descriptor::text(u"\xDC00")})},
      {"lone surrogate in a label",
       Descriptor::record({{userFieldsKeyword, Descriptor::list({Descriptor::text(u"\xD800"),
                                                                 Descriptor::integer(1)})}})},
      {"usrf not a list", Descriptor::record({{userFieldsKeyword, Descriptor::integer(1)}})},
      {"usrf of odd length",
       Descriptor::record({{userFieldsKeyword, Descriptor::list({text("a")})}})},
      {"usrf label not text",
       Descriptor::record({{userFieldsKeyword,
                            Descriptor::list({Descriptor::integer(1), Descriptor::integer(2)})}})},
  };
  ValueCodec codec;
  for (const Case& c : cases) EXPECT_FALSE(codec.unpack(c.descriptor)) << c.name;
}

TEST(ValueCodec, PackAcceptsTreesAsDeepAsTheReaderMakes) {
  Value tree = Value::dictionary({{str("leaf"), Value::typeValue(missingValueCode)}});
  Descriptor expected = Descriptor::userRecord({{u"leaf", Descriptor::missingValue()}});
  // The record with the leaf is the first level and 31 more are wrapped around it, lists and
  // records in turn, which makes 32. The expected tree is built alongside by the same steps, so
  // any level that pack drops or swaps shows up.
  for (int depth = 1; depth < 32; ++depth) {
    tree = depth % 2 ? Value::array({tree, Value::unsignedInteger(depth)})
                     : Value::dictionary({{str("k"), tree}});
    expected = depth % 2 ? Descriptor::list({expected, Descriptor::integer(depth)})
                         : Descriptor::userRecord({{u"k", expected}});
  }
  ValueCodec codec;
  Descriptor packed = codec.pack(tree);
  EXPECT_EQ(packed, expected);
  EXPECT_EQ(parse(descriptorText(packed)), packed);
}

// A String that is not well-formed UTF-8 breaks the promise of Value::string: packing it is an
// internal inconsistency, found wherever the String stands (unless the caller says that every
// String was checked as it was made, as the reply of tarn read does).
TEST(ValueCodec, PackFindsAStringThatIsNotUTF8) {
  // \xC3 announces a character of two bytes, and the second one is missing. The last row has 41
  // bytes, so a String too long to be stored inline is checked too.
  const Value broken = str("caf\xC3");
  const struct Case {
    const char* name;
    Value value;
  } cases[] = {
      {"a String", broken},
      {"an element", Value::array({str("x"), broken})},
      {"a key", Value::dictionary({{broken, str("x")}})},
      {"a long one", str(std::string(40, 'a') + "\xFF")},
  };
  // The sink is shared by the whole process, so it must be set back before the test returns.
  // EXPECT_THROW does not leave the function when it fails, and the line that restores the sink is
  // therefore reached in that case as well.
  setLogSink(nullptr);  // the assertion handler's line goes nowhere
  for (const Case& c : cases) {
    EXPECT_THROW(ValueCodec().pack(c.value), InternalInconsistency) << c.name;
    std::string printed;
    DescriptorTextPrinter printer(printed);
    EXPECT_THROW(ValueCodec().pack(c.value, printer), InternalInconsistency) << c.name;
  }
  setLogSink(writeToSystemLog);
}

// A key that is neither text nor a usable keyword becomes a user label made of its description, 7
// or 'usrf'. The code usrf cannot stay a keyword here, because that field is where the user labels
// themselves are kept.
TEST(ValueCodec, PacksOtherKeysAndValuesAsTheirDescription) {
  ValueCodec codec;
  Value value = Value::dictionary(
      {{Value::signedInteger(7), str("x")}, {Value::typeValue(userFieldsKeyword), str("y")}});
  EXPECT_EQ(descriptorText(codec.pack(value)), "{|7|:\"x\", |'usrf'|:\"y\"}");
}

// --- the reply packed straight into its sink ----------------------------------------------------

// The codec packs into a sink the nodes of the descriptor it packs into a tree: the text printed
// as the nodes arrive, into a text or through a stream's small buffer, is the tree's text, and
// the nodes sent again into a tree give the same tree.
void expectSinksAgree(const Value& value, const std::string& name) {
  ValueCodec codec;
  const Descriptor tree = codec.pack(value);
  const std::string expected = descriptorText(tree);

  // The text that is already there shows that the printer appends to the string it is given and
  // does not start it anew.
  std::string printed = "kept ";
  DescriptorTextPrinter printer(printed);
  codec.pack(value, printer);
  printer.finish();
  EXPECT_EQ(printed, "kept " + expected) << name;

  std::ostringstream stream;
  // TopText::source is needed for a value that is itself a text: with raw it would come out
  // without quotes and escapes and differ from descriptorText.
  DescriptorTextPrinter streamed(stream, DescriptorTextPrinter::TopText::source);
  codec.pack(value, streamed);
  streamed.finish();
  EXPECT_EQ(stream.str(), expected) << name;

  DescriptorTreeSink again;
  sendDescriptor(tree, again);
  EXPECT_EQ(again.descriptor(), tree) << name;
}

// Trees of every kind the codec packs, keys of every kind in any order among them.
class RandomTrees {
 public:
  explicit RandomTrees(uint32_t seed) : random_(seed) {}

  // The cases 0 to 11 are leaves, and 12 and 13 can be picked only while depth is above zero. Each
  // list or dictionary passes depth - 1 on, which is what ends the recursion.
  Value tree(int depth) {
    switch (pick(depth > 0 ? 14 : 12)) {
      case 0: return str(word());
      case 1: return str(std::string(pick(2) ? 70'000 : 5'000, 'x') + "\\\"\n" + word());
      // Shifting by 0 to 63 bits spreads the numbers over all magnitudes. Without it nearly all of
      // them would have 18 or 19 digits, and small integers would hardly come up.
      case 2: return Value::signedInteger(int64_t(random_()) >> pick(64));
      case 3: return Value::unsignedInteger(random_() >> pick(64));
      case 4: return Value::real(real());
      case 5: {  // near 1, or anywhere a real reaches, subnormals and beyond included
        // The exponent runs from -30 to 29, or from -360 to 339.
        const int exponent = pick(2) ? int(pick(60)) - 30 : int(pick(700)) - 360;
        return Value::decimal(random_() >> pick(64), int16_t(exponent), pick(2) == 0);
      }
      case 6: return Value::decimal(*Decimal::fromText("-123456789012345678901234567890.5e3"));
      case 7: return pick(2) ? Value::sharedTrue() : Value::boolean(pick(2) == 0);
      case 8: return Value::typeValue(code());
      case 9: return Value::null();
      case 10: return Value::other(new DateObject(word()));
      case 11: return Value::array({});
      case 12: {
        std::vector<Value> elements;
        for (size_t i = pick(6); i > 0; --i) elements.push_back(tree(depth - 1));
        return Value::array(std::span(elements));
      }
      default: {
        std::vector<Member> members;
        for (size_t i = pick(7); i > 0; --i) members.push_back({key(), tree(depth - 1)});
        return Value::dictionary(std::span(members));
      }
    }
  }

 private:
  size_t pick(size_t count) { return size_t(random_() % count); }

  std::string word() {
    static constexpr std::string_view pieces[] = {
        "a",      "Ann",         "first name",       "class", "x|y", "\"", "\\",
        "\t\r\n", "caf\xC3\xA9", "\xF0\x9F\x98\x80", "_1",    "",    "9"};
    std::string text;
    // Joins none, one or two pieces, so the empty text comes up, as do labels that need bars or
    // escapes in one half only.
    for (size_t i = pick(3); i > 0; --i) text += pieces[pick(std::size(pieces))];
    return text;
  }

  double real() {
    static constexpr double specials[] = {0.0,
                                          -0.0,
                                          1e-4,
                                          9999.5,
                                          1e4,
                                          1e300,
                                          5e-324,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
    // A third of the reals come from the table, whose values random bits would hardly hit: both
    // zeros, the limits between plain and exponent form, the infinities and NaN.
    if (pick(3) == 0) return specials[pick(std::size(specials))];
    if (pick(2)) return std::bit_cast<double>(random_());
    // Setting the lowest bit of the divisor keeps it from being zero.
    return double(int64_t(random_())) / double(random_() | 1);
  }

  FourCharCode code() {
    static constexpr FourCharCode codes[] = {missingValueCode, fourCharCode("pnam"),
                                             userFieldsKeyword, 0x0000000A, fourCharCode("ab c")};
    return codes[pick(std::size(codes))];
  }

  Value key() {
    switch (pick(6)) {
      case 0: return Value::typeValue(code());
      case 1: return Value::signedInteger(int64_t(pick(100)) - 50);
      default: return str(word());
    }
  }

  std::mt19937_64 random_;
};

TEST(ValueCodec, PacksIntoASinkTheDescriptorItPacksIntoATree) {
  RandomTrees trees(24);
  // The depth runs from 1 to 5 in turn, and the number in the name tells which tree failed; the
  // fixed seed makes the same tree again on the next run.
  for (int i = 0; i < 3000; ++i)
    expectSinksAgree(trees.tree(1 + i % 5), "tree " + std::to_string(i));
}

// Source text of every kind a script writes: records whose user labels and keyword fields come
// in any order, «class usrf» fields right and wrong, text that no Value holds.
class RandomSources {
 public:
  explicit RandomSources(uint32_t seed) : random_(seed) {}

  std::string value(int depth) {
    // As in RandomTrees, containers are offered only above depth zero. Record has two of the
    // thirteen numbers and list one, because the order and the mix of record fields are what the
    // direct route has to get right.
    switch (pick(depth > 0 ? 13 : 10)) {
      case 0: return std::to_string(int64_t(random_()) >> pick(64));
      case 1: return pick(2) ? "-2.5E-7" : "1.0E+20";
      case 2:
        switch (pick(3)) {
          case 0: return "\"a \\\"b\\\" \\\\ \\n\"";
          case 1: return "\"caf\xC3\xA9\"";
          default: return "\"a text longer than a Value holds in itself\"";
        }
      case 3: return pick(4) ? "«data utxt00410042»" : "«data utxtD800»";
      // One in four of these is a lone surrogate: valid source and a valid tree, but no Value. It
      // makes the surrounding value fail as a whole on both routes.
      case 4: return pick(2) ? "true" : "false";
      case 5: return pick(2) ? "missing value" : "null";
      case 6: return "«class pnam»";
      case 7: return "date \"Monday, 1 January 2024\"";
      case 8: return "{}";
      case 9: return "«data doub7FF0000000000000»";
      case 10: return list(depth);
      default: return record(depth);
    }
  }

 private:
  size_t pick(size_t count) { return size_t(random_() % count); }

  std::string list(int depth) {
    std::string text = "{";
    for (size_t i = 1 + pick(4); i > 0; --i) text += value(depth - 1) + (i > 1 ? ", " : "");
    return text + "}";
  }

  std::string record(int depth) {
    static constexpr std::string_view labels[] = {"a", "b", "|first name|", "|x\\|y|", "a"};
    static constexpr std::string_view keywords[] = {"«class pnam»", "«class kind»", "«class usrf»"};
    std::string text = "{";
    // One record in five may carry «class usrf» written out. When user labels come up in the same
    // record the text is malformed, so the parser's refusal is tried on both routes too.
    const bool explicitUserFields = pick(5) == 0;
    for (size_t i = 1 + pick(5); i > 0; --i) {
      if (explicitUserFields && pick(2))
        text += "«class usrf»:" + userFields(depth);
      else if (pick(2))
        text += std::string(labels[pick(std::size(labels))]) + ":" + value(depth - 1);
      else
        text += std::string(keywords[pick(2)]) + ":" + value(depth - 1);
      if (i > 1) text += ", ";
    }
    return text + "}";
  }

  // Label text and value pairs, now and then wrong: of odd length, a label that is no text.
  std::string userFields(int depth) {
    // Five of the eight numbers give a well-formed list with the labels a and b, so most of these
    // fields can be unpacked and the wrong ones stay the exception.
    switch (pick(8)) {
      case 0: return "{\"a\"}";
      case 1: return "{1, 2}";
      case 2: return "{x:1}";
      case 3: return "\"not a list\"";
      default: return "{\"a\", " + value(depth - 1) + ", \"b\", 2}";
    }
  }

  std::mt19937_64 random_;
};

TEST(ValueUnpacker, MakesFromSourceTextWhatUnpackMakesOfItsTree) {
  RandomSources sources(32);
  size_t values = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string source = sources.value(1 + i % 4);
    std::string error;
    std::optional<Descriptor> tree = parseDescriptorText(source, error);
    ValueUnpacker unpacker;
    // Both routes must agree on whether the text is valid, not only on the result. Malformed
    // sources end here; for the rest, both must also agree on whether a Value exists before either
    // one is dereferenced.
    ASSERT_EQ(parseDescriptorText(source, unpacker, error), tree.has_value()) << source;
    if (!tree) continue;
    const std::optional<Value> expected = ValueCodec().unpack(*tree);
    const std::optional<Value> unpacked = unpacker.value();
    ASSERT_EQ(unpacked.has_value(), expected.has_value()) << source;
    if (!expected) continue;
    ++values;
    EXPECT_EQ(*unpacked, *expected) << source;
    // Comparing the descriptions as well would show a difference in the printed form that equality
    // of the values did not reveal.
    EXPECT_EQ(unpacked->description(), expected->description()) << source;
  }
  // Guards against a test that passes without comparing anything: if the generator or both routes
  // gave nothing for most sources, the loop alone would not notice.
  EXPECT_GT(values, 2500u);  // most of them are values
}

// Numbers read as their digits are passed make the same Values as those read again by the
// library: every integer of up to 19 digits and real with a point, whatever its digits.
TEST(ValueUnpacker, ReadsEachNumberAsTheLibraryReadsItsText) {
  std::mt19937_64 random(7);
  std::vector<std::string> numbers = {"0",
                                      "-0",
                                      "007",
                                      "0.0",
                                      "-0.0",
                                      "0.1",
                                      "-0.25",
                                      "1.5",
                                      "9.5",
                                      "1e5",
                                      "1.5E-7",
                                      "123456789012345.5",
                                      "999999999999999999",
                                      "9223372036854775807",
                                      "-9223372036854775808",
                                      "9223372036854775808",
                                      "0.000000000000001",
                                      "100000000000000.0"};
  for (int i = 0; i < 100000; ++i) {
    std::string digits = std::to_string(random() >> (random() % 64));
    // The point goes in after at least one digit: for 1234 and 1 the text becomes 12.34. With 3 it
    // is 1234. and the next step completes it to 1234.0, since a point must be followed by a
    // digit. When the position equals the length, and in each fourth round, the number stays an
    // integer.
    const size_t point = random() % (digits.size() + 1);
    if (point < digits.size() && i % 4 != 0)
      digits.insert(digits.begin() + ptrdiff_t(point + 1), '.');
    if (digits.back() == '.') digits += '0';
    numbers.push_back((i % 2 ? "-" : "") + digits);
  }
  for (const std::string& number : numbers) {
    std::string error;
    ValueUnpacker unpacker;
    ASSERT_TRUE(parseDescriptorText("{" + number + "}", unpacker, error)) << number;
    const Value read = unpacker.value()->array()[0];
    const char* first = number.data();
    const char* last = first + number.size();
    int64_t integer = 0;
    double real = 0;
    // The library decides what is expected: a number is a real if it has a point or an exponent,
    // or if int64_t cannot hold it. So 9223372036854775807 is an integer and 9223372036854775808 a
    // real. The integer is read only when there is no point, where it covers the whole text.
    const bool isReal = number.find_first_of(".eE") != std::string::npos ||
                        std::from_chars(first, last, integer).ec != std::errc();
    if (!isReal) {
      EXPECT_EQ(read, Value::signedInteger(integer)) << number;
      continue;
    }
    ASSERT_EQ(std::from_chars(first, last, real).ec, std::errc()) << number;
    ASSERT_EQ(read.numberKind(), NumberKind::Real) << number;
    // Comparing the bits and not the numbers tells -0.0 from 0.0 and allows no error in the last
    // place.
    EXPECT_EQ(std::bit_cast<uint64_t>(read.real()), std::bit_cast<uint64_t>(real)) << number;
  }
}

TEST(ValueUnpacker, PutsKeywordFieldsAfterTheUserLabelsAndGivesNothingForWhatNoValueHolds) {
  // User labels gather where the first of them stands: in the first row pnam stays in front, b
  // moves up to a, and kind comes after both. The rows without a description are valid source, so
  // parsing succeeds and it is the unpacker that has nothing to give.
  struct Case {
    const char* source;
    const char* described;  // nothing: no Value holds it
  } cases[] = {
      {"{«class pnam»:1, a:2, «class kind»:3, b:4}", "{'pnam' = 1; a = 2; b = 4; 'kind' = 3;}"},
      {"{«class usrf»:{\"x\", 1, \"y\", {2}}, «class pnam»:3}", "{x = 1; y = (2); 'pnam' = 3;}"},
      {"{a:1, b:{c:null, «class kind»:true, d:{}}}",
       "{a = 1; b = {c = <null>; d = (); 'kind' = true;};}"},
      {"{«class usrf»:{\"x\"}}", nullptr},
      {"{«class usrf»:{1, 2}}", nullptr},
      {"{«class usrf»:\"x\"}", nullptr},
      {"{a:{1, «data utxtDC00»}}", nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    ValueUnpacker unpacker;
    ASSERT_TRUE(parseDescriptorText(c.source, unpacker, error)) << c.source << ": " << error;
    const std::optional<Value> value = unpacker.value();
    if (!c.described) {
      EXPECT_FALSE(value) << c.source;
      continue;
    }
    ASSERT_TRUE(value) << c.source;
    EXPECT_EQ(value->description(), c.described) << c.source;
  }
}

TEST(ValueCodec, GathersUserLabelsWhereTheFirstStandsAsTheTreeDoes) {
  // A Value may have keywords between its text keys, but its record has a single place for user
  // labels, that of the first. Hence b is printed before pnam in the first row, and the usrf key,
  // turned into a label, before kind in the second.
  struct Case {
    const char* name;
    Value value;
    const char* printed;
  } cases[] = {
      {"keyword between labels",
       Value::dictionary({{str("a"), Value::signedInteger(1)},
                          {Value::typeValue(fourCharCode("pnam")), str("x")},
                          {str("b"), Value::signedInteger(2)}}),
       "{a:1, b:2, «class pnam»:\"x\"}"},
      {"keyword first",
       Value::dictionary({{Value::typeValue(fourCharCode("pnam")), str("x")},
                          {str("a"), Value::array({})},
                          {Value::typeValue(fourCharCode("kind")), Value::null()},
                          {Value::typeValue(userFieldsKeyword), str("y")}}),
       "{«class pnam»:\"x\", a:{}, |'usrf'|:\"y\", «class kind»:null}"},
      {"keywords only",
       Value::dictionary({{Value::typeValue(fourCharCode("pnam")), Value::dictionary({})}}),
       "{«class pnam»:{}}"},
  };
  for (const Case& c : cases) {
    std::string printed;
    DescriptorTextPrinter printer(printed);
    ValueCodec().pack(c.value, printer);
    printer.finish();
    EXPECT_EQ(printed, c.printed) << c.name;
    expectSinksAgree(c.value, c.name);
  }
}

TEST(DescriptorText, APrinterIntoAStreamGivesTopTextRawOnlyWhenAsked) {
  const std::string longText = std::string(200'000, 'a') + "\"";
  // Raw output applies to a text at the top and leaves its quotes as they are; inside a list a
  // text keeps its quotes, or the list could not be read back. A lone surrogate has no UTF-8 form,
  // so even raw falls back to the «data utxt…» form.
  struct Case {
    const char* name;
    Descriptor descriptor;
    std::string raw;
  } cases[] = {
      {"text", text("a \"b\""), "a \"b\""},
      {"long text", text(longText), longText},
      {"text in a list", Descriptor::list({text("x")}), "{\"x\"}"},
      {"lone surrogate", Descriptor::text(u"\xD800"), "«data utxtD800»"},
      {"a number", Descriptor::integer(-3), "-3"},
  };
  for (const Case& c : cases) {
    for (auto top : {DescriptorTextPrinter::TopText::raw, DescriptorTextPrinter::TopText::source}) {
      std::ostringstream stream;
      DescriptorTextPrinter printer(stream, top);
      sendDescriptor(c.descriptor, printer);
      printer.finish();
      const bool raw = top == DescriptorTextPrinter::TopText::raw;
      EXPECT_EQ(stream.str(), raw ? c.raw : descriptorText(c.descriptor)) << c.name << raw;
    }
  }
}

// Replies in turn through the one block a serving runner keeps: each whole and alone, whatever
// the one before it left in the block or made it grow to.
TEST(DescriptorText, RepliesThroughOneKeptBlockArePrintedEachWhole) {
  std::vector<Descriptor> numbers;
  // The numbers go up to 158,372,081, and their list prints as roughly 200 KB, more than the 128
  // KiB that the block may keep.
  for (int i = 0; i < 20'000; ++i) numbers.push_back(Descriptor::integer(i * 7919));
  const Descriptor replies[] = {
      text("short"),
      text(std::string(300'000, 'x')),  // one text longer than the block may stay
      Descriptor::list({text("a"), Descriptor::integer(1)}),
      Descriptor::list(numbers),  // printed in several fills of the block
      text(""),
      Descriptor::list({}),
  };
  // The block outlives the printers, each of which ends before the next begins. Short replies
  // follow the two large ones, so bytes left over from before would show up in the output.
  std::string block;
  for (const Descriptor& reply : replies) {
    std::ostringstream stream;
    DescriptorTextPrinter printer(stream, DescriptorTextPrinter::TopText::source, block);
    sendDescriptor(reply, printer);
    printer.finish();
    const std::string expected = descriptorText(reply);
    EXPECT_EQ(stream.str(), expected) << expected.substr(0, 40);
    // Checked after each reply: the 300,000 bytes of one text may pass through, but they must not
    // leave the block larger than 131,072 bytes for the replies after it.
    EXPECT_LE(block.size(), size_t(128) << 10) << expected.substr(0, 40);
  }
}

}  // namespace
}  // namespace tarn
