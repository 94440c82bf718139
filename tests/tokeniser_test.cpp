/*
 * Feeds text to the tokeniser and compares what comes back with tokens written out as strings.
 * Input goes in through appendData, getToken is called until it reports the end of input or an
 * error, and describe turns each kind and value into a short text, so that one comparison covers
 * kind, number form and content. Some tests append a second piece to the same tokeniser, which
 * goes on with the token the first piece cut off. Others look at the state left after a fault: the
 * error text, the cursor and the start of the faulty token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JSON3/TarnJsonTokeniser.h"
#include "tests/PrintableBytes.h"

namespace tarn {
namespace {

// A token as text: its kind, and for strings and numbers the value with its number kind.
std::string describe(TarnJsonTokenKind kind, const Value& value) {
  switch (kind) {
    case TokenError: return "error";
    case TokenEndOfInput: return "end";
    case TokenArrayStart: return "[";
    case TokenArrayEnd: return "]";
    case TokenObjectStart: return "{";
    case TokenObjectEnd: return "}";
    case TokenValueSeparator: return ",";
    case TokenKeyValueSeparator: return ":";
    case TokenTrue: return "true";
    case TokenFalse: return "false";
    case TokenNull: return "null";
    case TokenString: return "string " + printable(value.string());
    // Numbers leave the switch here because their text depends on the number kind, which the
    // second switch looks at.
    case TokenNumber: break;
  }
  switch (value.numberKind()) {
    case NumberKind::UnsignedInteger: return "unsigned " + value.description();
    case NumberKind::SignedInteger: return "signed " + value.description();
    case NumberKind::Decimal: {
      Decimal decimal = value.decimal();
      // A decimal is either small, held as mantissa, exponent and sign, or kept as its text. The
      // two get different prefixes, so a test fails when a number has the right value in the wrong
      // form: 1.5 must be "parts 15 -1" and not "text 1.5".
      if (!decimal.isSmall()) return "text " + decimal.text();
      return "parts " + std::to_string(decimal.mantissa()) + " " +
             std::to_string(decimal.exponent()) + (decimal.negative() ? " negative" : "");
    }
    default: return "unexpected number kind";
  }
}

// Every token up to the end of input or an error; an error is given with its text.
std::vector<std::string> tokensUntilStop(TarnJsonTokeniser& tokeniser) {
  std::vector<std::string> tokens;
  for (;;) {
    // A new Value for each token, so nothing from an earlier string or number can show up in a
    // later description.
    Value value;
    TarnJsonTokenKind kind = tokeniser.getToken(value);
    // The end is not recorded as a token. It is also what an unfinished token gives, so the caller
    // may append more data and call this function again with the same tokeniser.
    if (kind == TokenEndOfInput) return tokens;
    if (kind == TokenError) {
      tokens.push_back("error " + tokeniser.error().value_or("(none)"));
      return tokens;
    }
    tokens.push_back(describe(kind, value));
  }
}

// Reads the input as one piece without marking it as complete. A number that touches the end is
// therefore missing from the result, since more digits could follow: "123" gives an empty list,
// while "123]" gives "unsigned 123" and "]".
std::vector<std::string> tokensOf(std::string_view input) {
  TarnJsonTokeniser tokeniser;
  tokeniser.appendData(input);
  return tokensUntilStop(tokeniser);
}

// Gives "end" when no token was completed, so a case that forgets the byte after its number fails
// visibly. An error in the first token comes back with its "error " prefix.
std::string firstTokenOf(std::string_view input) {
  std::vector<std::string> tokens = tokensOf(input);
  return tokens.empty() ? "end" : tokens.front();
}

TEST(TarnJsonTokeniser, PunctuationLiteralsAndWhitespace) {
  EXPECT_EQ(tokensOf(" [ ] {\t}\r,\n: true false null"),
            (std::vector<std::string>{"[", "]", "{", "}", ",", ":", "true", "false", "null"}));
  EXPECT_EQ(tokensOf("truex"),
            (std::vector<std::string>{"true", "error Illegal start of token [x]"}))
      << "the byte after a literal is not examined";
  EXPECT_EQ(tokensOf("  \n\t"), std::vector<std::string>{});
  EXPECT_EQ(tokensOf(""), std::vector<std::string>{});
}

// Many number cases end in "]" because the fault shows only once a byte after the number is there:
// "1." alone is unfinished and no error, but "1.]" is one. "01" needs no such byte, as its second
// digit is already the fault.
TEST(TarnJsonTokeniser, EveryErrorTextWithItsTrigger) {
  struct Case {
    // A std::string can hold zero bytes, but only when built with an explicit length; a plain
    // literal would be cut at the first one. The length 6 in one case counts the quote, a,
    // backslash, n, the zero byte and the closing quote.
    std::string input;
    std::string error;
  } cases[] = {
      {"x", "Illegal start of token [x]"},
      {".5", "Illegal start of token [.]"},
      {"'a'", "Illegal start of token [']"},
      {"\f[]", "Illegal start of token [\f]"},  // form feed is not whitespace
      {"\x7F", "Illegal start of token [\x7F]"},
      // A zero byte or a byte above 0x7F shows as \xHH: the message stays well-formed UTF-8.
      {std::string("\0", 1), "Illegal start of token [\\x00]"},
      {"\xC3\xA9", "Illegal start of token [\\xC3]"},
      {"\xFF", "Illegal start of token [\\xFF]"},
      {"+1", "Leading + is illegal in number"},
      {"trUe", "Expected 'true' after initial 't'"},
      {"fals3", "Expected 'false' after initial 'f'"},
      {"nulx", "Expected 'null' after initial 'n'"},
      {"\"\xFF\"", "Broken Unicode encoding"},
      {"\"a\\n\xED\xA0\x80\"", "Broken Unicode encoding"},
      {"\"\xFF\t\"", "Broken Unicode encoding"},  // the run is judged before its stop byte
      {"\"a\tb\"", "Unescaped control character [0x09]"},
      {"\"\x01\"", "Unescaped control character [0x01]"},
      {"\"\x1F\"", "Unescaped control character [0x1F]"},
      {std::string("\"a\\n\0\"", 6), "Unescaped control character [0x00]"},
      {"\"\\x\"", "Illegal escape character"},
      {"\"\\'\"", "Illegal escape character"},
      {"\"\\U0041\"", "Illegal escape character"},
      {"\"\\\xC3\xA9\"", "Illegal escape character"},
      {"\"\\\t\"", "Illegal escape character"},
      {"\"\\u12g4\"", "Invalid hex quad"},
      {"\"\\u 123\"", "Invalid hex quad"},
      {"\"\\uD834abcdef\"", "Missing low character in surrogate pair"},
      {"\"\\uD834\\u12g4\"", "Missing low character in surrogate pair"},
      {"\"\\uD834\\n12345\"", "Missing low character in surrogate pair"},
      {"\"\\uD834\\u0041\"", "Invalid low character in surrogate pair"},
      {"\"\\uDBFF\\uD800\"", "Invalid low character in surrogate pair"},
      {"\"\\uDD1E\"", "Invalid high character in surrogate pair"},
      {"\"\\uDC00\"", "Invalid high character in surrogate pair"},
      {"01", "Leading zero is illegal in number"},
      {"-01", "Leading zero is illegal in number"},
      {"00", "Leading zero is illegal in number"},
      {"1.]", "No digits after decimal point"},
      {"-.]", "No digits after decimal point"},
      {"1.e5]", "No digits after decimal point"},
      {"1e]", "No digits in exponent"},
      {"1e+]", "No digits in exponent"},
      {"1E-]", "No digits in exponent"},
      {"-e]", "No digits in exponent"},  // the exponent is checked before the minus sign
      {"-]", "No digits after initial minus"},
      {"-e5]", "No digits after initial minus"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstTokenOf(c.input), "error " + c.error) << printable(c.input);
}

// After a fault the position stays where the fault was found; nothing is rewound, and the
// faulty token's first byte is kept apart for the error's offset.
TEST(TarnJsonTokeniser, AFaultLeavesThePositionWhereItWasFound) {
  struct Case {
    std::string input;
    size_t index;       // after the error
    size_t tokenStart;  // faultyTokenStart
  } cases[] = {
      {"\"ab\\x\"", 4, 0},            // on the escape letter
      {" [1, \"ab\\x\"]", 9, 5},      // after other tokens and whitespace
      {"\"a\tb\"", 2, 0},             // on the control byte
      {"\"\\u12g4\"", 5, 0},          // on the digit that is none
      {"\"\\uD834\\u0041\"", 12, 0},  // on the low half's last digit
      {"01", 1, 0},
      {"[-01]", 3, 1},
      {"1.]", 2, 0},
      {"1e+]", 3, 0},
      {"-]", 1, 0},
      {"+1", 0, 0},  // the token's first byte is the fault
      {"[x", 1, 1},
      {"trUe", 0, 0},
  };
  for (const Case& c : cases) {
    TarnJsonTokeniser tokeniser;
    tokeniser.appendData(c.input);
    Value value;
    TarnJsonTokenKind kind;
    // Relies on the order of the enumeration: error and end of input must not be greater than
    // TokenEndOfInput, and real tokens must be. A kind added on the wrong side would end this loop
    // early or keep it running.
    do kind = tokeniser.getToken(value);
    while (kind > TokenEndOfInput);
    // Stops the test when the input ran out instead of failing, as the two positions below mean
    // something only after a fault.
    ASSERT_EQ(kind, TokenError) << printable(c.input);
    // In the second case the string opens at byte 5, after the space, "[1," and another space. The
    // letter after the backslash is byte 9, so the cursor stands at 9 while the token start stays
    // 5.
    EXPECT_EQ(tokeniser.cursor().index(), c.index) << printable(c.input);
    EXPECT_EQ(tokeniser.faultyTokenStart(), c.tokenStart) << printable(c.input);
  }
}

TEST(TarnJsonTokeniser, ACallersErrorTextStandsUntilTheNextFault) {
  TarnJsonTokeniser tokeniser;
  tokeniser.setError("set by the caller");
  tokeniser.appendData("[1, ");
  // The three are "[", "unsigned 1" and ",". The trailing space adds nothing, and reaching the end
  // of input does not touch the caller's text either.
  EXPECT_EQ(tokensUntilStop(tokeniser).size(), 3u);
  EXPECT_EQ(tokeniser.error(), "set by the caller") << "tokens read leave it as it is";
  tokeniser.appendData("x");
  EXPECT_EQ(tokensUntilStop(tokeniser),
            std::vector<std::string>{"error Illegal start of token [x]"});
  EXPECT_EQ(tokeniser.error(), "Illegal start of token [x]");
}

TEST(TarnJsonTokeniser, StringsDecodeEveryEscape) {
  struct Case {
    // Raw literals pass the backslashes on to the tokeniser; in an ordinary literal the compiler
    // would decode the escape first and the test would not reach the code it is for.
    std::string input;
    // The expected bytes are UTF-8. For the pair D834 DD1E the high half gives 0x34 and the low
    // half 0x11E, so the code point is 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E, which takes four
    // bytes.
    std::string value;
  } cases[] = {
      {R"("abc")", "abc"},
      {R"("")", ""},
      {R"("\"")", "\""},
      {R"("\\")", "\\"},
      {R"("\/")", "/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("a\nb")", "a\nb"},
      {R"("\u0041")", "A"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\u07FF\u0800")", "\xDF\xBF\xE0\xA0\x80"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\uFFFF")", "\xEF\xBF\xBF"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},  // U+1D11E from its surrogate pair
      {R"("\uD800\uDC00\uDBFF\uDFFF")", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\"caf\xC3\xA9 \\\"x\\\" \xE3\x81\x82\"", "caf\xC3\xA9 \"x\" \xE3\x81\x82"},
      {"\"\x7F\"", "\x7F"},
      {"\"" + std::string(40, 'a') + "\\t" + std::string(40, 'b') + "\"",
       std::string(40, 'a') + "\t" + std::string(40, 'b')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(firstTokenOf(c.input), "string " + printable(c.value)) << c.input;

  // The buffer for escaped strings is reused; each string still gets its own text.
  EXPECT_EQ(tokensOf(R"(["a\nlong enough to leave the handle", "\tb", "c"])"),
            (std::vector<std::string>{"[", "string a\\x0Along enough to leave the handle", ",",
                                      "string \\x09b", ",", "string c", "]"}));
}

TEST(TarnJsonTokeniser, NumbersGetTheirKindAndParts) {
  // Eighteen digits is the longest run still read as an integer; with a 1 in front it has nineteen
  // and is kept as text.
  std::string nines18(18, '9');
  // Seventeen zeros and a 1 make eighteen digits after the point. The single zero before the point
  // does not count towards the limit, but the zeros after it do: this one still has parts 1 and
  // -18, and one more zero turns it into text.
  std::string fraction18 = "0." + std::string(17, '0') + "1";
  struct Case {
    std::string input;
    // The mantissa is the digits with the point taken out, and the exponent is the written one
    // less the number of fraction digits: 1.5e2 gives 15 and 2 - 1 = 1. Trailing zeros stay, so
    // 1.50 is 150 and -2, not 15 and -1.
    std::string token;
  } cases[] = {
      {"0]", "unsigned 0"},
      {"-0]", "signed 0"},
      {"7]", "unsigned 7"},
      {"-7]", "signed -7"},
      {"1.5]", "parts 15 -1"},
      {"1.50]", "parts 150 -2"},
      {"2E3]", "parts 2 3"},
      {"2e+3]", "parts 2 3"},
      {"2e-3]", "parts 2 -3"},
      {"1.5e2]", "parts 15 1"},
      {"1e05]", "parts 1 5"},
      {"-0.0]", "parts 0 -1 negative"},
      {"-.5]", "parts 5 -1 negative"},
      {"0.5]", "parts 5 -1"},
      {"10.25,", "parts 1025 -2"},
      {"-65.613616999999977]", "parts 65613616999999977 -15 negative"},
      {nines18 + "]", "unsigned " + nines18},
      {"-" + nines18 + "]", "signed -" + nines18},
      {"1" + nines18 + "]", "text 1" + nines18},  // nineteen digits: read from the text
      {"-12345678901234567890.5]", "text -12345678901234567890.5"},
      {"1234567890.123456789]", "text 1234567890.123456789"},
      {fraction18 + "]", "parts 1 -18"},
      {"0.0" + fraction18.substr(2) + "]", "text 0.0" + fraction18.substr(2)},
      {"12abc", "unsigned 12"},
      {"1.2.3", "parts 12 -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstTokenOf(c.input), c.token) << c.input;
}

// Exponents beyond 16 bits once wrapped into other values; such numbers are now kept exactly.
TEST(TarnJsonTokeniser, ExponentsBeyondSixteenBitsAreReadFromTheText) {
  // There are 40000 digits after the point, so the exponent leaves the 16-bit range without any
  // "e" in the text.
  std::string longFraction = "0." + std::string(39999, '0') + "1";
  // Thirty digits of exponent would overflow even a 64-bit counter while being read.
  std::string longExponent = "1e" + std::string(30, '7');
  struct Case {
    std::string input;
    // The limit applies after the fraction digits are taken off: 1.5e32768 has exponent 32768 - 1
    // = 32767 and fits, while 1.5e-32768 comes to -32769 and stays text. A zero mantissa makes no
    // exception, as 0e40000 shows.
    std::string token;
  } cases[] = {
      {"1e40000]", "text 1e40000"},
      {"1e-40000]", "text 1e-40000"},
      {"-2.5E+99999]", "text -2.5E+99999"},
      {longFraction + "]", "text " + longFraction},
      {longExponent + "]", "text " + longExponent},
      {"1e0000000000000000000000000000005]", "parts 1 5"},  // leading zeros are no size
      {"1e32767]", "parts 1 32767"},
      {"1e32768]", "text 1e32768"},
      {"1e-32768]", "parts 1 -32768"},
      {"1e-32769]", "text 1e-32769"},
      {"1.5e32768]", "parts 15 32767"},  // only the combined exponent must fit
      {"1.5e-32768]", "text 1.5e-32768"},
      {"0e40000]", "text 0e40000"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstTokenOf(c.input), c.token) << c.input.substr(0, 40);
}

TEST(TarnJsonTokeniser, DigitRunsOfEveryLengthKeepTheirValue) {
  const std::string digits = "918273645546372819";
  for (size_t length = 1; length <= digits.size(); ++length) {
    std::string integer = digits.substr(0, length);
    // The same digits once with the buffer ending right after the bracket and once with spaces
    // behind it, so that both short and longer reads meet each length.
    for (const std::string& after : {std::string("]"), std::string("]           ")}) {
      EXPECT_EQ(firstTokenOf(integer + after), "unsigned " + integer) << integer;
      // One digit fewer than the integer, because the 7 counts too: at most 1 + 17 = 18 digits,
      // which keeps each fraction in the parts form.
      std::string fraction = "7." + digits.substr(0, length - 1);
      // With length 1 the fraction would be "7." with no digit after the point, which is an error
      // and not a number.
      if (length > 1) {
        EXPECT_EQ(firstTokenOf(fraction + after),
                  "parts 7" + digits.substr(0, length - 1) + " -" + std::to_string(length - 1))
            << fraction;
      }
    }
  }
}

TEST(TarnJsonTokeniser, NumbersReadFarFromTheBuffersEndAsNearIt) {
  // Far from the end a number's digits are read sixteen at a time, near it eight or one at a
  // time: every form of number, and what follows it, gives the same token (or fault) either way.
  const std::string digits = "91827364554637281909";
  // The empty integer part gives forms such as "-.5" and ".5", and the zeros give both the legal
  // single zero and the illegal leading ones.
  std::vector<std::string> integers = {"", "0", "00", "01", "0000000000000000001"};
  std::vector<std::string> fractions = {"", ".", ".0", ".00"};
  for (size_t length = 1; length <= digits.size(); ++length) {
    integers.push_back(digits.substr(0, length));
    // Taken from the tail of the digits, while the integers come from the front, so a mix-up of
    // the two parts changes the mantissa. The tail "09" also brings in a fraction that starts with
    // zero.
    fractions.push_back("." + digits.substr(digits.size() - length));
  }
  const std::vector<std::string> exponents = {"", "e", "E+", "e-5", "e05", "E99999"};
  // None of these is empty: without a byte after it, the unpadded number would be unfinished while
  // the padded one is ended by a space, and the two results would differ for that reason alone.
  const std::vector<std::string> followers = {"]", ".3]", "x]", "-]", "e]", ":"};
  for (const char* sign : {"", "-"})
    for (const std::string& integer : integers)
      for (const std::string& fraction : fractions)
        for (const std::string& exponent : exponents)
          for (const std::string& follower : followers) {
            const std::string number = sign + integer + fraction + exponent + follower;
            // The spaces add no tokens and only move the end of the buffer away. Both sides come
            // from the tokeniser, so this shows that the ways of reading agree, not that the
            // values are right; other tests check those.
            EXPECT_EQ(tokensOf(number + std::string(64, ' ')), tokensOf(number)) << number;
          }
}

TEST(TarnJsonTokeniser, DigitRunsKeepTheirValueWhereverTheBufferEnds) {
  // Digits are read sixteen, eight and one at a time as the end of the buffer nears.
  const std::string digits = "918273645546372819";
  for (size_t length = 1; length <= digits.size(); ++length) {
    // With the bracket, 1 to 18 bytes follow the last digit, which crosses both the eight-byte and
    // the sixteen-byte limit for each length.
    for (size_t padding = 0; padding <= 17; ++padding) {
      std::string after = "]" + std::string(padding, ' ');
      std::string integer = digits.substr(0, length);
      EXPECT_EQ(firstTokenOf("-" + integer + after), "signed -" + integer) << integer << padding;
      std::string fraction = "-12." + digits.substr(0, length);
      // The two digits of "12" count towards the eighteen: with 16 fraction digits the number
      // still has parts, with 17 it has nineteen digits and is kept as text, minus sign included.
      EXPECT_EQ(firstTokenOf(fraction + after),
                length + 2 < 19 ? "parts 12" + integer + " -" + std::to_string(length) + " negative"
                                : "text " + fraction)
          << fraction << padding;
    }
  }
}

TEST(TarnJsonTokeniser, ValueIsWrittenOnlyForStringsAndNumbers) {
  TarnJsonTokeniser tokeniser;
  // The cut-off "nul" gives the end of input as the fourth result and waits for its last letter.
  tokeniser.appendData("[true, nul");
  Value value = Value::string("kept");
  for (TarnJsonTokenKind expected :
       {TokenArrayStart, TokenTrue, TokenValueSeparator, TokenEndOfInput}) {
    EXPECT_EQ(tokeniser.getToken(value), expected);
    EXPECT_EQ(value.string(), "kept");
  }
  // Completes the waiting token to "nulx", so the fault is in a token that began in the earlier
  // piece.
  tokeniser.appendData("x");
  EXPECT_EQ(tokeniser.getToken(value), TokenError);
  EXPECT_EQ(value.string(), "kept");
}

TEST(TarnJsonTokeniser, AnUnfinishedTokenIsReadAgainAfterTheNextAppend) {
  struct Case {
    std::string first;
    std::string second;
    // The tokens of both reads in order. For "[fals" and "e]" the first read gives only "[", and
    // the second starts again at the "f" and gives "false" and "]".
    std::vector<std::string> tokens;
  } cases[] = {
      {"tru", "e]", {"true", "]"}},
      {"[fals", "e]", {"[", "false", "]"}},
      {"123", "]", {"unsigned 123", "]"}},
      {"-", "1]", {"signed -1", "]"}},
      {"1.", "5]", {"parts 15 -1", "]"}},
      {"1e", "5]", {"parts 1 5", "]"}},
      {"1e-", "5]", {"parts 1 -5", "]"}},
      {"0", "]", {"unsigned 0", "]"}},
      {"\"ab", "c\"", {"string abc"}},
      {"\"\\", "n\"", {"string \\x0A"}},
      {"\"\\u12", "34\"", {"string \\xE1\\x88\\xB4"}},
      {"\"\\uD834\\uDD", "1E\"", {"string \\xF0\\x9D\\x84\\x9E"}},
      {"\"\\uD834", "\\uDD1E\"", {"string \\xF0\\x9D\\x84\\x9E"}},
      {"\"\xC3", "\xA9\"", {"string \\xC3\\xA9"}},
      // Ill-formed bytes at the end of the buffer are not judged before their stop byte.
      {"\"\xFF", "\"", {"error Broken Unicode encoding"}},
      {"  ", "[", {"["}},
  };
  for (const Case& c : cases) {
    TarnJsonTokeniser tokeniser;
    tokeniser.appendData(c.first);
    std::vector<std::string> tokens = tokensUntilStop(tokeniser);
    tokeniser.appendData(c.second);
    // Reads on with the same tokeniser, since the unfinished bytes are held there. A token lost or
    // given twice at the join changes the combined list.
    for (const std::string& token : tokensUntilStop(tokeniser)) tokens.push_back(token);
    EXPECT_EQ(tokens, c.tokens) << printable(c.first) << " | " << printable(c.second);
  }
}

TEST(TarnJsonTokeniser, ADocumentCutAtEveryByteGivesTheSameTokens) {
  const std::string document =
      "{\"name\": \"caf\xC3\xA9\","
      " \"esc\": \"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\uD834\\uDD1E\","
      " \"numbers\": [0, -0, 7, -12, 1.5, -0.25e+3, 2E-3, 123456789012345678901234.5,"
      " 98765432109876], \"literals\" :[true,false,null], \"long\": \"" +
      std::string(40, 'x') + "\\u0041" + std::string(20, 'y') + "\"}\n";
  const std::vector<std::string> whole = tokensOf(document);
  // Makes sure the uncut text is read to its end. Had it stopped at an error, the cut versions
  // could stop at the same place and the comparisons would pass with most of the document unread.
  ASSERT_EQ(whole.size(), 45u);
  // Both ends are included, so the first or the second piece may be empty. The cuts between fall
  // inside escapes, surrogate pairs, multi-byte characters, numbers and literals.
  for (size_t cut = 0; cut <= document.size(); ++cut) {
    TarnJsonTokeniser tokeniser;
    tokeniser.appendData(document.substr(0, cut));
    std::vector<std::string> tokens = tokensUntilStop(tokeniser);
    tokeniser.appendData(document.substr(cut));
    for (const std::string& token : tokensUntilStop(tokeniser)) tokens.push_back(token);
    EXPECT_EQ(tokens, whole) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace tarn
