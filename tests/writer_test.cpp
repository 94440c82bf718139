/*
 * Checks the JSON writers byte for byte: the front that turns a whole tree into text, the stream
 * writer that takes one event at a time, and the accumulator that gathers its output. Small
 * helpers build trees and run them through a fresh writer with given settings, so a case states
 * little more than its tree and the text or error expected. An accumulator's text and another
 * delegate's are produced by different routes, so several tests run both and compare the results.
 * Random texts, keys and reals come from generators with fixed seeds and are checked against plain
 * reference forms.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>

#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "JSON3/TarnJsonStreamWriterState.h"
#include "JSON3/TarnJsonWriter.h"
#include "platform/AssertionHandler.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"
#include "tests/WriterLog.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;

Value str(std::string_view text) { return Value::string(text); }

// Stands for a kind the writer can't express: it doesn't override proxyForJson, so inside a
// container it fails with its class name, "JSON serialisation not supported for Date". The quotes
// in its description would show if that text were used in the message instead.
class Date final : public OtherObject {
 public:
  std::string className() const override { return "Date"; }
  std::string description() const override { return "date \"today\""; }
};

// Offers another Value to be written in its place. The target may be a Date or a second Proxy,
// which lets tests reach a failure behind a proxy and a chain of proxies.
class Proxy final : public OtherObject {
 public:
  explicit Proxy(Value target) : target_(std::move(target)) {}
  std::string className() const override { return "Proxy"; }
  std::string description() const override { return "proxy"; }
  std::optional<Value> proxyForJson() const override { return target_; }

 private:
  Value target_;
};

// The object is created with a bare new and nothing in these tests deletes it: its lifetime is
// left to the Value that receives it.
Value date() { return Value::other(new Date); }
Value proxy(Value target) { return Value::other(new Proxy(std::move(target))); }

// Keeps every fragment apart, so that tests see how the output was cut.
class FragmentRecorder final : public TarnJsonStreamWriterDelegate {
 public:
  // Copies the bytes, because the pointer need only be good during the call. One call makes one
  // element, so the vector shows where the writer cut its output and not just what it wrote.
  void writerAppendBytesLength(TarnJsonStreamWriter&, const char* bytes, size_t length) override {
    fragments.emplace_back(bytes, length);
  }
  std::string joined() const {
    std::string all;
    for (const std::string& fragment : fragments) all += fragment;
    return all;
  }
  std::vector<std::string> fragments;
};

// Defaults that the expected texts rely on: compact, at most 32 containers deep, members in their
// given order. A maxDepth of 0 means no limit. Designated initialisers must name the fields in
// this order, and those left out keep their defaults.
struct Options {
  bool humanReadable = false;
  size_t maxDepth = 32;
  bool sortKeys = false;
};

// The front and the stream writer take the same settings.
void configure(TarnJsonWriterSettings& writer, const Options& options) {
  writer.setHumanReadable(options.humanReadable);
  writer.setMaxDepth(options.maxDepth);
  writer.setSortKeys(options.sortKeys);
}

// The front's answer and its error side by side. On success json is set and error is empty; on
// failure it is the other way round, and the tests check both halves.
struct Written {
  std::optional<std::string> json;
  std::optional<std::string> error;
};

// Uses a new writer for each call, so neither an error nor a setting from an earlier case can leak
// into this one.
Written writeWithFront(const Value& value, Options options = {}) {
  TarnJsonWriter writer;
  configure(writer, options);
  std::optional<std::string> json = writer.dataWithObject(value);
  return {json, writer.error()};
}

// A failed write becomes "<failed>", which is no JSON text, so it shows up as a readable mismatch
// instead of an access to an empty optional.
std::string compact(const Value& value) { return writeWithFront(value).json.value_or("<failed>"); }
std::string pretty(const Value& value) {
  return writeWithFront(value, {.humanReadable = true}).json.value_or("<failed>");
}

// The count is tested before it is decremented, so 0 gives an empty text and the wrapped-around
// value is not used again.
std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  while (times-- > 0) text += piece;
  return text;
}

// Depth counts the containers, the innermost empty one included, which is why the loop starts at
// 1: depth 3 wraps twice and gives [[[]]]. Depth 0 gives the same as depth 1, a single empty
// array.
Value nestedArrays(size_t depth) {
  Value value = Value::array({});
  for (size_t level = 1; level < depth; ++level) value = Value::array({value});
  return value;
}

// Like nestedArrays, but with one member "k" around each inner object: depth 3 gives
// {"k":{"k":{}}}.
Value nestedObjects(size_t depth) {
  Value value = Value::dictionary({});
  for (size_t level = 1; level < depth; ++level) value = Value::dictionary({{str("k"), value}});
  return value;
}

// The writer class logs its initialisation once per process (tested in an executable of its own);
// it happens here, before any test captures the log.
class WriterTest : public ::testing::Test {
 protected:
  // Asking for the cache makes the class initialise itself. Left to the first write, its log line
  // would land in whichever test wrote first and break that test's exact list of lines.
  void SetUp() override { TarnJsonStreamWriter::stringCache(); }
};

// One small tree with a number, an escaped string, a boolean, both empty containers and a type
// value. The type value is written as null and costs one log line each time the tree is written,
// so tests that count lines or want quiet output have to allow for it.
Value workedExample() {
  return Value::dictionary({
      {str("a"), Value::array({Value::unsignedInteger(1), str("x\"y")})},
      {str("b"), Value::dictionary({})},
      {str("c"), Value::sharedTrue()},
      {str("d"), Value::typeValue(missingValueCode)},
      {str("e"), Value::array({})},
  });
}

// In the human-readable layout an empty container still breaks the line before its closing
// bracket, so "b" ends with a brace on a line of its own.
TEST_F(WriterTest, WritesTheWorkedExampleByteForByte) {
  ScopedLogCapture capture;
  EXPECT_EQ(pretty(workedExample()),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    \"x\\\"y\"\n"
            "  ],\n"
            "  \"b\": {\n"
            "  },\n"
            "  \"c\": true,\n"
            "  \"d\": null,\n"
            "  \"e\": [\n"
            "  ]\n"
            "}");
  EXPECT_EQ(compact(workedExample()), R"({"a":[1,"x\"y"],"b":{},"c":true,"d":null,"e":[]})");
  // Two writes of the tree, one per layout, with one type value in it: two lines, and none from
  // anything else.
  EXPECT_THAT(capture.lines(), ElementsAre(typeValueLine, typeValueLine));
}

// The closing bracket of an empty container goes on its own line at the indentation of the line
// the container was opened on. Under a key at the top that is two spaces, giving "k": [ and then "
// ]"; the compact form has no white space at all.
TEST_F(WriterTest, WritesEmptyContainersAtTheTopAndNested) {
  struct Case {
    const char* name;
    Value value;
    const char* pretty;
    const char* compact;
  } cases[] = {
      {"empty object", Value::dictionary({}), "{\n}", "{}"},
      {"empty array", Value::array({}), "[\n]", "[]"},
      {"array under a key", Value::dictionary({{str("k"), Value::array({})}}),
       "{\n  \"k\": [\n  ]\n}", R"({"k":[]})"},
      {"object under a key", Value::dictionary({{str("k"), Value::dictionary({})}}),
       "{\n  \"k\": {\n  }\n}", R"({"k":{}})"},
      {"arrays in an array", Value::array({Value::array({}), Value::array({})}),
       "[\n  [\n  ],\n  [\n  ]\n]", "[[],[]]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pretty(c.value), c.pretty) << c.name;
    EXPECT_EQ(compact(c.value), c.compact) << c.name;
  }
}

// Indentation grows by two spaces a level, so the innermost of 70 arrays stands behind 138 spaces.
// A writer that takes indentation from a fixed run of spaces has to go on correctly once that run
// is used up.
TEST_F(WriterTest, IndentsBeyondSixtyFourLevels) {
  constexpr size_t depth = 70;
  std::string expected;
  // The outermost bracket has no line break in front of it; level 1 adds a break and 2 spaces,
  // level 69 a break and 138.
  for (size_t level = 0; level < depth; ++level)
    expected += (level ? "\n" + std::string(2 * level, ' ') : "") + "[";
  // Runs from 69 down to 0, since the test happens before the decrement. The innermost array is
  // empty, yet its closing bracket gets a line too, so all 70 levels appear again.
  for (size_t level = depth; level-- > 0;) expected += "\n" + std::string(2 * level, ' ') + "]";
  // The default limit of 32 would refuse this tree, hence maxDepth 0.
  EXPECT_EQ(writeWithFront(nestedArrays(depth), {.humanReadable = true, .maxDepth = 0}).json,
            expected);
}

// Bytes below 0x20, the quote and the backslash are escaped; slash, 0x7F and bytes from 0x80 on
// pass through unchanged. The block cases put an escape at index 15 and at index 16, either side
// of a 16-byte edge. The last case turns 6000 bytes into 24000 between the quotes, as each pair
// becomes 6 + 2 bytes, so the output has to grow while a string is being encoded.
TEST_F(WriterTest, EscapesExactlyTheControlBytesQuoteAndBackslash) {
  struct Case {
    const char* name;
    std::string text;
    std::string encoded;
  } cases[] = {
      {"U+0000", std::string("a\0b", 3), R"("a\u0000b")"},
      {"0x01", "\x01", R"("\u0001")"},
      {"0x0B", "\x0B", R"("\u000b")"},
      {"0x1B", "\x1B", R"("\u001b")"},
      {"0x1F", "\x1F", R"("\u001f")"},
      {"backspace", "\b", R"("\b")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"newline", "\n", R"("\n")"},
      {"form feed", "\f", R"("\f")"},
      {"carriage return", "\r", R"("\r")"},
      {"quote", "\"", R"("\"")"},
      {"backslash", "\\", R"("\\")"},
      {"slash", "a/b", R"("a/b")"},
      {"0x7F", "\x7F", "\"\x7F\""},
      {"space", " ", R"(" ")"},
      {"U+00E9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"U+1F600", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"empty", "", R"("")"},
      {"escape ending the first block", std::string(15, 'a') + "\n" + std::string(20, 'b'),
       "\"" + std::string(15, 'a') + "\\n" + std::string(20, 'b') + "\""},
      {"escape opening the second block", std::string(16, 'a') + "\"",
       "\"" + std::string(16, 'a') + "\\\"\""},
      {"escapes in a row", repeated("\t", 17), "\"" + repeated("\\t", 17) + "\""},
      {"long clean text", std::string(1000, 'x'), "\"" + std::string(1000, 'x') + "\""},
      {"escapes outgrowing the buffer", repeated("\x01\"", 3000),
       "\"" + repeated("\\u0001\\\"", 3000) + "\""},
  };
  for (const Case& c : cases) {
    // The string is wrapped in an array because the front refuses a bare string as the document.
    EXPECT_EQ(compact(Value::array({str(c.text)})), "[" + c.encoded + "]") << c.name;
  }
}

// A plain byte-by-byte form of the escaping rules, to check the block-wise encoder against.
std::string referenceEncoding(std::string_view text) {
  std::string out = "\"";
  for (char byte : text) {
    // A plain char may be signed, and then bytes from 0x80 on would be negative and count as
    // control bytes. The conversion to uint8_t gives them their value from 128 to 255.
    unsigned char code = uint8_t(byte);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += byte;
    } else if (code >= 0x20) {
      out += byte;
    } else if (byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
      out += '\\';
      // The index is the byte's code less 8: backspace 8 gives 0, form feed 12 gives 4, carriage
      // return 13 gives 5. The '?' fills place 3, for 0x0B, which has no short escape and doesn't
      // reach this branch.
      out += "btn?fr"[byte == '\b'   ? 0
                      : byte == '\t' ? 1
                      : byte == '\n' ? 2
                      : byte == '\f' ? 4
                                     : 5];
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += escape;
    }
  }
  return out + "\"";
}

TEST_F(WriterTest, EncodesAnyBytesLikeThePlainRules) {
  // The fixed seed gives the same texts in each run, so the round number in a failure is enough to
  // find the text again.
  std::mt19937 random(2024);
  // The zero byte is added on its own, since a std::string built from a literal ends at the first
  // zero. The bytes from 0x80 on get mixed without regard to UTF-8, so the test also fixes that
  // malformed sequences pass through unchanged.
  const std::string alphabet = std::string("ab/\x7F\x80\xC3\xA9\xFF\"\\\t\n\x01\x1F") + '\0';
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 79, covering the empty text, texts shorter than a block and texts that
    // end partway through one. Two bytes in three are then plain letters, the rest come from the
    // alphabet, so clean stretches and escapes alternate.
    std::string text(random() % 80, ' ');
    for (char& byte : text)
      byte = random() % 3 ? 'a' + char(random() % 26) : alphabet[random() % alphabet.size()];
    std::string encoded = referenceEncoding(text);
    for (int time = 0; time < 2; ++time) {  // the second time the cache may hold it
      TarnJsonStreamWriterAccumulator accumulator;
      // A writer takes one top-level value and is then closed, so each pass needs a new one, with
      // a new accumulator to match.
      TarnJsonStreamWriter writer;
      writer.setDelegate(&accumulator);
      ASSERT_TRUE(writer.writeString(text));
      ASSERT_EQ(accumulator.data(), encoded) << "round " << round;
      // In a tree, where short Strings are read from their handle and long ones block-wise.
      ASSERT_EQ(compact(Value::dictionary({{str(text), str(text)}})),
                "{" + encoded + ":" + encoded + "}")
          << "round " << round;
    }
  }
}

// The limit counts open containers, and reaching it is allowed: 32 nested arrays pass under a
// limit of 32 and the 33rd fails. Arrays and objects count alike, and 0 lifts the limit.
TEST_F(WriterTest, LimitsNestingToMaxDepthContainers) {
  struct Case {
    const char* name;
    Value value;
    size_t maxDepth;
    bool written;
  } cases[] = {
      {"32 arrays", nestedArrays(32), 32, true},
      {"33 arrays", nestedArrays(33), 32, false},
      {"32 objects", nestedObjects(32), 32, true},
      {"33 objects", nestedObjects(33), 32, false},
      {"one array, limit 1", nestedArrays(1), 1, true},
      {"two arrays, limit 1", nestedArrays(2), 1, false},
      {"1000 arrays, no limit", nestedArrays(1000), 0, true},
  };
  for (const Case& c : cases) {
    Written written = writeWithFront(c.value, {.maxDepth = c.maxDepth});
    if (c.written) {
      EXPECT_TRUE(written.json) << c.name << ": " << written.error.value_or("");
      EXPECT_EQ(written.error, std::nullopt) << c.name;
    } else {
      // A text cut off at the limit must not come back as an answer, so both the missing text and
      // the reason are checked.
      EXPECT_EQ(written.json, std::nullopt) << c.name;
      EXPECT_EQ(written.error, "Nested too deep") << c.name;
    }
  }
  EXPECT_EQ(compact(nestedArrays(32)), std::string(32, '[') + std::string(32, ']'));
}

// A scalar fails at the top for being no container, with a message that doesn't depend on its
// kind: a date there gives "Not valid type for JSON", while a date inside an array gives the
// message that names its class. A proxy is followed before that check, so one for a string is
// refused as the string. For a bad key, the key's description follows the message, as in ": 7".
TEST_F(WriterTest, FrontFailsWithTheTextOfTheFirstFailure) {
  double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Value value;
    const char* error;
  } cases[] = {
      {"+infinity", Value::array({Value::real(infinity)}),
       "+Infinity is not a valid number in JSON"},
      {"-infinity", Value::array({Value::real(-infinity)}),
       "-Infinity is not a valid number in JSON"},
      {"real NaN", Value::array({Value::real(std::nan(""))}), "NaN is not a valid number in JSON"},
      {"decimal NaN", Value::dictionary({{str("n"), Value::decimal(Decimal::notANumber())}}),
       "NaN is not a valid number in JSON"},
      {"unsupported kind deep in an array",
       Value::array({Value::unsignedInteger(1),
                     Value::array({Value::dictionary({{str("k"), Value::array({date()})}})})}),
       "JSON serialisation not supported for Date"},
      {"only the first failure counts", Value::array({Value::real(infinity), date()}),
       "+Infinity is not a valid number in JSON"},
      {"number key", Value::dictionary({{Value::unsignedInteger(7), str("v")}}),
       "JSON object key must be string: 7"},
      {"array key",
       Value::dictionary({{Value::array({Value::unsignedInteger(1), str("x")}), str("v")}}),
       R"(JSON object key must be string: (1, "x"))"},
      {"null key after a good member",
       Value::dictionary({{str("good"), Value::null()}, {Value::null(), str("v")}}),
       "JSON object key must be string: <null>"},
      {"date", date(), "Not valid type for JSON"},
      {"string", str("text"), "Not valid type for JSON"},
      {"signed integer", Value::signedInteger(-1), "Not valid type for JSON"},
      {"unsigned integer", Value::unsignedInteger(1), "Not valid type for JSON"},
      {"real", Value::real(1.5), "Not valid type for JSON"},
      {"decimal", Value::decimal(15, -1, false), "Not valid type for JSON"},
      {"boolean number", Value::boolean(true), "Not valid type for JSON"},
      {"null", Value::null(), "Not valid type for JSON"},
      {"boolean value", Value::sharedTrue(), "Not valid type for JSON"},
      {"type value", Value::typeValue(missingValueCode), "Not valid type for JSON"},
      {"proxy for a string", proxy(str("text")), "Not valid type for JSON"},
  };
  for (const Case& c : cases) {
    // Both layouts must fail with the same words, since the reason lies in the tree and not in how
    // it is laid out.
    for (bool humanReadable : {false, true}) {
      Written written = writeWithFront(c.value, {.humanReadable = humanReadable});
      EXPECT_EQ(written.json, std::nullopt) << c.name;
      EXPECT_EQ(written.error, c.error) << c.name;
    }
  }
}

// Kinds that are fine as elements can't be the whole document. The call answers with nothing and
// puts the reason in the log, one line per failed call.
TEST_F(WriterTest, JSONRepresentationLogsEveryValueThatCannotBeTheDocument) {
  Value scalars[] = {
      str("text"),      Value::signedInteger(-1),      Value::unsignedInteger(1),
      Value::real(0.5), Value::decimal(15, -1, false), Value::boolean(false),
      Value::null(),    Value::sharedFalse(),          Value::typeValue(missingValueCode)};
  for (const Value& scalar : scalars) {
    // A capture per scalar, so that the list compared holds the lines of one call and not those of
    // earlier ones.
    ScopedLogCapture capture;
    EXPECT_EQ(JSONRepresentation(scalar), std::nullopt) << scalar.className();
    EXPECT_THAT(capture.lines(),
                ElementsAre("-JSONRepresentation failed. Error is: Not valid type for JSON"))
        << scalar.className();
  }
}

// The entry without settings uses the human-readable layout and keeps the members' order: "z"
// stays ahead of "a". The single captured line belongs to the second call, which shows that a
// successful one logs nothing.
TEST_F(WriterTest, JSONRepresentationGivesHumanReadableTextInTheDictionaryOrder) {
  ScopedLogCapture capture;
  Value document =
      Value::dictionary({{str("z"), Value::unsignedInteger(1)}, {str("a"), Value::null()}});
  EXPECT_EQ(JSONRepresentation(document), "{\n  \"z\": 1,\n  \"a\": null\n}");
  EXPECT_EQ(JSONRepresentation(Value::array({Value::real(std::nan(""))})), std::nullopt);
  EXPECT_THAT(
      capture.lines(),
      ElementsAre("-JSONRepresentation failed. Error is: NaN is not a valid number in JSON"));
}

TEST_F(WriterTest, StringWithObjectErrorStoresAnErrorObjectOnFailure) {
  TarnJsonWriter writer;
  // Filled with recognisable values, so that a write to it on success would be noticed.
  TarnJsonError error{"untouched", 9, "untouched"};
  EXPECT_EQ(writer.stringWithObjectError(Value::array({}), &error), "[]");
  EXPECT_EQ(error.domain, "untouched");

  // On failure the caller's error object is overwritten: the writer's domain, code 0, and the same
  // text that error() would give.
  EXPECT_EQ(writer.stringWithObjectError(str("text"), &error), std::nullopt);
  EXPECT_EQ(error.domain, TarnJsonWriter::errorDomain);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(error.localizedDescription, "Not valid type for JSON");
  // The caller may pass no error object and still learns of the failure from the empty answer.
  EXPECT_EQ(writer.stringWithObjectError(str("text"), nullptr), std::nullopt);
}

// Each call replaces the error of the one before, and a success clears it. A caller can therefore
// read error() after a call without resetting anything first.
TEST_F(WriterTest, FrontErrorDescribesOnlyTheLatestCall) {
  TarnJsonWriter writer;
  EXPECT_EQ(writer.dataWithObject(Value::null()), std::nullopt);
  EXPECT_EQ(writer.error(), "Not valid type for JSON");
  EXPECT_EQ(writer.dataWithObject(Value::array({Value::null()})), "[null]");
  EXPECT_EQ(writer.error(), std::nullopt);
  // A text set from outside is kept only until the next write: the successful call below leaves no
  // error behind.
  writer.setError("set by the caller");
  EXPECT_EQ(writer.error(), "set by the caller");
  EXPECT_EQ(writer.dataWithObject(Value::array({})), "[]");
  EXPECT_EQ(writer.error(), std::nullopt);
}

// A boolean value is recognised by which instance it is, so the unshared one comes out as false
// although it is no sharedFalse. Boolean numbers go by their content instead.
TEST_F(WriterTest, BooleansAreTrueOnlyForTheSharedTrueInstanceOrATrueNumber) {
  Value booleans =
      Value::array({Value::sharedTrue(), Value::sharedFalse(), Value::unsharedBooleanValue(),
                    Value::boolean(true), Value::boolean(false)});
  EXPECT_EQ(compact(booleans), "[true,false,false,true,false]");
}

// The four-character code has no influence on the output: any type value becomes null. The log
// gets one line for each value, not one per document.
TEST_F(WriterTest, TypeValuesOfAnyCodeAreNullAfterALogLineEach) {
  ScopedLogCapture capture;
  Value types =
      Value::array({Value::typeValue(missingValueCode), Value::typeValue(fourCharCode("type"))});
  EXPECT_EQ(compact(types), "[null,null]");
  EXPECT_THAT(capture.lines(), ElementsAre(typeValueLine, typeValueLine));
}

// Reals have the form of %.17g: trailing zeros go, so 100.0 is 100, and an exponent appears from
// 1e17 up and below 1e-4. Integers keep full precision at both ends of 64 bits. A decimal given as
// digits and exponent is 15 and -1 for 1.5, while one read from long text keeps that text, its e-3
// included.
TEST_F(WriterTest, NumbersHaveTheirPrintfText) {
  struct Case {
    const char* name;
    Value number;
    const char* text;
  } cases[] = {
      {"0.1", Value::real(0.1), "0.10000000000000001"},
      {"1.0", Value::real(1.0), "1"},
      {"100.0", Value::real(100.0), "100"},
      {"-0.0", Value::real(-0.0), "-0"},
      {"1e300", Value::real(1e300), "1.0000000000000001e+300"},
      {"1e-5", Value::real(1e-5), "1.0000000000000001e-05"},
      {"1e17", Value::real(1e17), "1e+17"},
      {"smallest subnormal", Value::real(5e-324), "4.9406564584124654e-324"},
      {"largest real", Value::real(1.7976931348623157e308), "1.7976931348623157e+308"},
      {"smallest signed", Value::signedInteger(std::numeric_limits<int64_t>::min()),
       "-9223372036854775808"},
      {"largest signed", Value::signedInteger(std::numeric_limits<int64_t>::max()),
       "9223372036854775807"},
      {"signed zero", Value::signedInteger(0), "0"},
      {"minus one", Value::signedInteger(-1), "-1"},
      {"unsigned zero", Value::unsignedInteger(0), "0"},
      {"largest unsigned", Value::unsignedInteger(std::numeric_limits<uint64_t>::max()),
       "18446744073709551615"},
      {"decimal 1.5", Value::decimal(15, -1, false), "1.5"},
      {"negative decimal", Value::decimal(25, -3, true), "-0.025"},
      {"decimal from long text", Value::decimal(*Decimal::fromText("-12345678901234567890.5e-3")),
       "-12345678901234567890.5e-3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(Value::array({c.number})), std::string("[") + c.text + "]") << c.name;
  }
}

// Writes a number as the whole output, which the stream writer allows and the front doesn't. A
// failure returns the error text, which then shows in the failed comparison.
std::string streamWrittenNumber(const Value& number) {
  TarnJsonStreamWriterAccumulator accumulator;
  TarnJsonStreamWriter writer;
  writer.setDelegate(&accumulator);
  return writer.writeNumber(number) ? std::string(accumulator.data()) : *writer.error();
}

// Checks reals against printf itself, first one at a time through writeNumber and then all
// together in one array, because the two are written by different code.
TEST_F(WriterTest, RealsAreExactlyPrintfsSeventeenDigits) {
  std::mt19937_64 random(17);
  std::vector<double> reals;
  // Powers of ten over the whole range of double. The lowest exponents, such as -330, lie under
  // the smallest subnormal, so std::pow gives 0 for them and zero is covered as well.
  for (int exponent = -330; exponent <= 308; ++exponent) reals.push_back(std::pow(10.0, exponent));
  // Where the 17 digits are found by an integer product: its edges, the switch to an exponent at
  // 1e-4, ties (a quarter past an integer of 51 bits), a rounding up to the next power of ten.
  for (double real : {1.4551915228366852e-11, 1.4551915228366851e-11, 9.9999999999999991e-5, 1e-4,
                      9007199254740991.0, 9007199254740992.0, 1125899906842624.25,
                      1125899906842624.75, 9.9999999999999999e15, 0.5, 100.0, 123456.789})
    for (double sign : {1.0, -1.0}) reals.push_back(sign * real);
  // Each pass adds reals of different make, as none alone would do: arbitrary bits are mostly huge
  // or tiny, and reals of few digits hardly come up among them.
  while (reals.size() < 250000) {
    double real = std::bit_cast<double>(random());
    if (std::isfinite(real)) reals.push_back(real);
    // Any bits between 2^-40 and 2^56, and reals of few digits there.
    const uint64_t exponent = 1023 - 40 + random() % 96;
    // Puts 52 random bits below a biased exponent from 983 to 1078, which means powers from -40 to
    // 55. The sign bit stays 0, and the shift binds tighter than the |.
    reals.push_back(std::bit_cast<double>((random() & ((uint64_t(1) << 52) - 1)) | exponent << 52));
    // An integer from -1000000 to 999999 over a power of ten from 10^0 to 10^11. The remainder is
    // made signed before the subtraction; unsigned, it would wrap round to a huge number instead
    // of going below zero.
    reals.push_back(double(int64_t(random() % 2000000) - 1000000) /
                    std::pow(10.0, double(random() % 12)));
  }
  std::vector<Value> elements;
  std::string inATree;  // where the walk of an accumulator writes them
  for (double real : reals) {
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.17g", real);
    ASSERT_EQ(streamWrittenNumber(Value::real(real)), expected);
    elements.push_back(Value::real(real));
    inATree += std::string(inATree.empty() ? "[" : ",") + expected;
  }
  EXPECT_EQ(compact(Value::array(elements)), inATree + "]");
}

// The stream writer's text of a Value through a delegate that is no accumulator, which takes the
// general steps; nothing after a failure.
std::optional<std::string> writeThroughAnyDelegate(const Value& value, Options options = {}) {
  FragmentRecorder recorder;
  TarnJsonStreamWriter writer;
  configure(writer, options);
  writer.setDelegate(&recorder);
  // The recorder may already hold part of a failed text, since the stream writer hands bytes on as
  // it goes. Giving nothing here makes a failure comparable with the front's.
  if (!writer.writeValue(value)) return std::nullopt;
  return recorder.joined();
}

// Members are ordered by the bytes of their keys, in nested objects and in objects inside arrays
// too. Capitals come before small letters (C is 0x43, a is 0x61), a prefix before the longer key,
// and the two-byte é, which starts with 0xC3, last.
TEST_F(WriterTest, SortKeysOrdersMembersByTheirKeysAtEveryLevel) {
  // Builds a new tree for each write, so that no write starts from a tree an earlier one has
  // already walked.
  auto document = [] {
    return Value::dictionary({
        {str("b"), Value::unsignedInteger(1)},
        {str("\xC3\xA9"), Value::unsignedInteger(2)},
        {str("a"), Value::dictionary({{str("y"), Value::null()}, {str("x"), Value::null()}})},
        {str("C"),
         Value::array({Value::dictionary({{str("2"), Value::null()}, {str("1"), Value::null()}})})},
        {str("aa"), Value::unsignedInteger(3)},
    });
  };
  const std::string sorted = R"({"C":[{"1":null,"2":null}],"a":{"x":null,"y":null},"aa":3,"b":1,)"
                             "\"\xC3\xA9\":2}";
  EXPECT_EQ(writeWithFront(document(), {.sortKeys = true}).json, sorted);
  EXPECT_EQ(writeThroughAnyDelegate(document(), {.sortKeys = true}), sorted);
  // Without the option the same tree keeps its given order at every level.
  EXPECT_EQ(compact(document()), R"({"b":1,)"
                                 "\"\xC3\xA9\":2,"
                                 R"("a":{"y":null,"x":null},"C":[{"2":null,"1":null}],"aa":3})");

  // Sixteen keys from p down to a, the exact reverse of the sorted order, for an object with more
  // members than the one above.
  std::vector<Member> many;
  for (char key = 'p'; key >= 'a'; --key) many.push_back({str(std::string(1, key)), Value::null()});
  std::string expected = "{";
  for (char key = 'a'; key <= 'p'; ++key)
    expected += std::string(key == 'a' ? "" : ",") + '"' + key + "\":null";
  Value manyKeys = Value::dictionary(many);
  EXPECT_EQ(writeWithFront(manyKeys, {.sortKeys = true}).json, expected + "}");
  EXPECT_EQ(writeThroughAnyDelegate(manyKeys, {.sortKeys = true}), expected + "}");
}

// Keys alike in their first bytes, one a prefix of another, holding U+0000 or bytes from 0x80 on,
// short enough to lie in their handle or not: sorted as std::string orders their bytes.
TEST_F(WriterTest, SortKeysOrdersAnyKeysByTheirBytes) {
  std::mt19937 random(33);
  const std::string alphabet = std::string("ab~\x7F\xC3\xA9\xFF") + '\0';
  // The stems give keys that agree in their first 8 or 19 bytes, so a comparison of the leading
  // bytes alone can't decide. "profile_" is itself the start of the longer stem, and the 14-byte
  // one reaches past common sizes with a few more bytes.
  const std::string stems[] = {"", "profile_", "profile_background_", std::string(14, 'k')};
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> keys;
    std::vector<Member> members;
    // From 0 to 39 members, so empty objects and single members are sorted too.
    size_t count = random() % 40;
    while (keys.size() < count) {
      std::string key = stems[random() % std::size(stems)];
      for (size_t length = random() % 20; length > 0; --length)
        key += alphabet[random() % alphabet.size()];
      // Equal keys would have no defined order between them, and the expected text couldn't be
      // known. A repeated key is dropped and another one drawn until the count is reached.
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      // The value is the key's place counted from 1, as the size is read after the push. It
      // travels with the key, so a member whose value got separated from it shows in the output.
      members.push_back({str(key), Value::unsignedInteger(keys.size())});
    }
    Value document = Value::dictionary(members);
    // Sorts places instead of the keys themselves, so that each key's original value can still be
    // derived below as place + 1.
    std::vector<size_t> order(keys.size());
    for (size_t place = 0; place < order.size(); ++place) order[place] = place;
    // std::string compares chars as unsigned bytes, so 0xFF sorts after the letters even where
    // char is signed, and a zero byte counts like any other.
    std::sort(order.begin(), order.end(),
              [&keys](size_t left, size_t right) { return keys[left] < keys[right]; });
    // Grows by one member at a time; a size above 1 means that something follows the opening brace
    // and a comma is due.
    std::string expected = "{";
    for (size_t place : order)
      expected += (expected.size() > 1 ? "," : "") + referenceEncoding(keys[place]) + ":" +
                  std::to_string(place + 1);
    expected += "}";
    ASSERT_EQ(writeWithFront(document, {.sortKeys = true}).json, expected) << "round " << round;
    ASSERT_EQ(writeThroughAnyDelegate(document, {.sortKeys = true}), expected) << "round " << round;
  }
}

// Sorting must not change which bad key is reported. It is the first one in the dictionary's own
// order, 7, and neither -3 nor a key found later by comparing.
TEST_F(WriterTest, SortKeysReportsTheFirstKeyThatIsNoString) {
  Value document = Value::dictionary({{str("b"), Value::null()},
                                      {Value::unsignedInteger(7), Value::null()},
                                      {str("a"), Value::null()},
                                      {Value::signedInteger(-3), Value::null()}});
  Written written = writeWithFront(document, {.sortKeys = true});
  EXPECT_EQ(written.json, std::nullopt);
  EXPECT_EQ(written.error, "JSON object key must be string: 7");
}

// A proxy is followed wherever a value may stand, and again if it leads to a further proxy. At the
// top it is the target's kind that counts, so a proxy for an array makes a valid document.
TEST_F(WriterTest, ValuesOfferingAProxyAreWrittenAsTheProxy) {
  struct Case {
    const char* name;
    Value value;
    const char* json;
  } cases[] = {
      {"object at the top", proxy(Value::dictionary({{str("k"), Value::unsignedInteger(1)}})),
       R"({"k":1})"},
      {"array at the top", proxy(Value::array({str("x")})), R"(["x"])"},
      {"proxy of a proxy at the top", proxy(proxy(Value::array({}))), "[]"},
      {"string in an array", Value::array({proxy(str("x")), Value::null()}), R"(["x",null])"},
      {"object under a key", Value::dictionary({{str("k"), proxy(Value::dictionary({}))}}),
       R"({"k":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact(c.value), c.json) << c.name;
}

TEST_F(WriterTest, TheSameStringIsWrittenTheSameWithOrWithoutItsCacheEntry) {
  MemoryCache* cache = TarnJsonStreamWriter::stringCache();
  // The rest of the test uses the cache directly, so without one it has to stop here.
  ASSERT_NE(cache, nullptr);
  // Long, and with escapes dense enough for its encoded form to be worth keeping.
  const std::string text =
      "recurring key with \"quotes\", \"more quotes\", \t\t\t tabs and \\\\ backslashes";
  const std::string encoded =
      R"("recurring key with \"quotes\", \"more quotes\", \t\t\t tabs and \\\\ backslashes")";
  Value twice = Value::array({str(text), str(text)});
  const std::string expected = "[" + encoded + "," + encoded + "]";

  // Earlier tests may have left entries behind. Emptying the cache makes the first of the two
  // equal strings a real miss.
  cache->removeAllObjects();
  EXPECT_EQ(compact(twice), expected);  // a miss, then a hit
  // Stays empty if the cache holds no entry for the text, which the comparison then reports. The
  // entry is the finished form with its surrounding quotes, ready to be copied out.
  std::optional<std::string> held;
  cache->withObject(text, [&held](std::string_view object) { held = std::string(object); });
  EXPECT_EQ(held, encoded);

  cache->removeAllObjects();
  EXPECT_EQ(compact(twice), expected);
}

// Keeping an entry pays only if encoding was costly. The kept texts have 67 and 66 bytes with ten
// quotes in a row; 115 bytes with three escapes are not kept, nor are 22 bytes full of quotes. In
// the last case the first escape is at index 0 and the dense run starts at index 113, too far on
// to count.
TEST_F(WriterTest, TheCacheKeepsLongStringsWhoseEscapesAreDense) {
  MemoryCache* cache = TarnJsonStreamWriter::stringCache();
  ASSERT_NE(cache, nullptr);
  const std::string quotes(10, '"'), clean(56, 'a');
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  } cases[] = {
      {"long, dense", clean + quotes + "b", true},
      {"dense in a partial block at the end", clean + quotes, true},
      {"long, sparse", clean + "\"\\\n" + clean, false},
      {"short, dense", "ab" + quotes + quotes, false},
      {"dense only past the first 64 bytes from the first escape", "\"" + clean + clean + quotes,
       false},
  };
  for (const Case& c : cases) {
    // Starts each case with an empty cache, so that an entry found afterwards comes from this
    // case.
    cache->removeAllObjects();
    // Written for its effect on the cache alone; the text itself is checked elsewhere.
    compact(Value::array({str(c.text)}));
    EXPECT_EQ(cache->withObject(c.text, [](std::string_view) {}), c.kept) << c.name;
  }
}

TEST_F(WriterTest, AnyDelegateReceivesTheSameBytesAsTheAccumulator) {
  std::vector<Value> elements;
  // Enough output to outgrow any small buffer several times, with two escapes in each string.
  for (int i = 0; i < 3000; ++i)
    elements.push_back(str("element " + std::to_string(i) + " \"quoted\""));
  std::vector<Member> members;
  // 7919 and 300 have no common factor, so the 300 keys are all different but out of order: 0,
  // 119, 238, 57 and so on. Sorting therefore has real work to do.
  for (int i = 0; i < 300; ++i)
    members.push_back({str("member " + std::to_string(i * 7919 % 300)),
                       Value::dictionary({{str("z"), Value::array({Value::dictionary({})})},
                                          {str("y"), Value::signedInteger(-i)}})});
  Value documents[] = {
      workedExample(),
      Value::array(elements),
      Value::array({Value::signedInteger(-5), Value::real(0.25), Value::decimal(1, 300, true),
                    Value::boolean(true), Value::null(), str(std::string(5000, 'z'))}),
      Value::dictionary(members),
  };
  ScopedLogCapture capture;  // keeps the type value's line out of the test output
  for (const Value& document : documents) {
    for (bool humanReadable : {false, true}) {
      for (bool sortKeys : {false, true}) {
        Options options{.humanReadable = humanReadable, .sortKeys = sortKeys};
        std::optional<std::string> written = writeThroughAnyDelegate(document, options);
        // Two failed writes would both be empty and compare equal, so success is required first.
        ASSERT_TRUE(written);
        EXPECT_EQ(written, writeWithFront(document, options).json);
      }
    }
  }
}

// What one writer did: its answer, error, states, bytes and log lines.
struct StreamOutcome {
  bool written;
  std::optional<std::string> error;
  // States are shared instances, one per kind, so comparing pointers tells whether two writers
  // ended in the same state.
  const TarnJsonStreamWriterState* state;
  std::vector<const TarnJsonStreamWriterState*> stack;
  std::string bytes;
  std::vector<std::string> log;
};

// Writes the document as the second element of an array that stays open. The writer then has a
// separator to place, an enclosing state to keep and one level of depth already used. The bytes
// come through a function, called only after the write, because the two kinds of delegate give
// their text in different ways.
StreamOutcome writeInsideAnArray(const Value& document, Options options,
                                 TarnJsonStreamWriterDelegate& delegate,
                                 const std::function<std::string()>& bytes) {
  // Created before the writer, so that the lines of the whole run are gathered and returned as
  // part of the outcome.
  ScopedLogCapture capture;
  TarnJsonStreamWriter writer;
  configure(writer, options);
  writer.setDelegate(&delegate);
  // Stops at the first refusal. The outer array is left open on purpose, so that state and stack
  // show the point reached and not a finished document.
  bool written = writer.writeArrayOpen() && writer.writeNull() && writer.writeValue(document);
  return {written, writer.error(), writer.state(), writer.stateStack(), bytes(), capture.lines()};
}

// Trees written whole and trees that fail in each way, at the top and deep inside, each with the
// depth limit it is written under.
struct TreeCase {
  const char* name;
  Value document;
  // Has to allow for the array that some tests put around the document: "as deep as allowed" is an
  // array with three objects inside, 4 levels, plus that outer array, which makes exactly 5.
  size_t maxDepth = 32;
};

// One list for several tests, so that a new way to fail is tried on all routes at once. Failures
// sit behind elements already written, inside proxies and in keys, since what has been put out by
// then is where two routes could differ.
std::vector<TreeCase> treesWrittenOrFailing() {
  const double infinity = std::numeric_limits<double>::infinity();
  Value nan = Value::real(std::nan(""));
  return {
      {"written whole", workedExample()},
      {"booleans and numbers of every kind",
       Value::array({Value::boolean(true), Value::sharedFalse(), Value::signedInteger(-3),
                     Value::real(0.5), Value::decimal(15, -1, true), Value::unsignedInteger(7),
                     Value::array({}), Value::dictionary({})})},
      {"NaN deep in an array",
       Value::array({Value::unsignedInteger(1), Value::array({nan, Value::dictionary({})})})},
      {"infinity as a member's value",
       Value::dictionary({{str("a"), Value::array({})}, {str("b"), Value::real(-infinity)}})},
      {"a decimal NaN as a later element",
       Value::array({Value::null(), Value::decimal(Decimal::notANumber())})},
      {"a first key that is no string",
       Value::dictionary({{str("a"), Value::dictionary({{Value::signedInteger(1), str("x")}})}})},
      {"a later key that is no string",
       Value::dictionary({{str("a"), Value::null()}, {Value::sharedTrue(), str("x")}})},
      {"arrays nested too deep", Value::array({Value::null(), nestedArrays(4)}), 4},
      {"objects nested too deep", Value::dictionary({{str("k"), nestedObjects(4)}}), 3},
      {"as deep as allowed", Value::array({nestedObjects(3)}), 5},
      {"no limit", nestedArrays(40), 0},
      {"deeper than one line of indentation", nestedArrays(70), 0},
      {"an object without a proxy",
       Value::dictionary({{str("k"), Value::array({Value::null(), date()})}})},
      {"a proxy for a tree that fails",
       Value::array({proxy(Value::array({Value::null(), nan})), Value::null()})},
      {"a proxy for a tree", Value::dictionary({{str("p"), proxy(workedExample())}})},
      {"a proxy for an unsupported kind", Value::array({Value::null(), proxy(date())})},
      {"a decimal kept as its text",
       Value::array({Value::decimal(*Decimal::fromText("-12345678901234567890.5"))})},
      {"a type value as a key",
       Value::dictionary({{Value::typeValue(fourCharCode("pnam")), str("x")}})},
      // Sorted, the key that is no string comes after the NaN; unsorted, before it.
      {"keys of other kinds and a NaN",
       Value::dictionary({{str("b"), Value::null()},
                          {Value::unsignedInteger(7), str("x")},
                          {str("a"), Value::array({Value::null(), nan})}})},
      {"a nested object whose last key sorts first",
       Value::array({Value::dictionary(
           {{str("y"), Value::dictionary({{str("q"), Value::null()}, {str("p"), date()}})},
            {str("x"), Value::null()}})})},
  };
}

// An accumulator's text is written by a walk of its own; any other delegate's goes through the
// general steps. Both must end alike, members sorted or not, also where they fail deep inside a
// tree.
TEST_F(WriterTest, AnAccumulatorsWriterEndsAsAnyOtherDelegatesWhereverATreeFails) {
  for (const TreeCase& c : treesWrittenOrFailing()) {
    for (bool humanReadable : {false, true}) {
      for (bool sortKeys : {false, true}) {
        std::string name = std::string(c.name) + (humanReadable ? ", human-readable" : "") +
                           (sortKeys ? ", sorted" : "");
        Options options{
            .humanReadable = humanReadable, .maxDepth = c.maxDepth, .sortKeys = sortKeys};
        // A new accumulator for each combination; the lambda refers to it, so it must outlive the
        // call.
        TarnJsonStreamWriterAccumulator accumulator;
        StreamOutcome walk = writeInsideAnArray(c.document, options, accumulator,
                                                [&] { return std::string(accumulator.data()); });
        FragmentRecorder recorder;
        StreamOutcome general =
            writeInsideAnArray(c.document, options, recorder, [&] { return recorder.joined(); });
        // Everything is compared for failed trees as well. The error alone could match while one
        // route had written a separator more or left another state on its stack.
        EXPECT_EQ(walk.written, general.written) << name;
        EXPECT_EQ(walk.error, general.error) << name;
        EXPECT_EQ(walk.state, general.state) << name;
        EXPECT_EQ(walk.stack, general.stack) << name;
        EXPECT_EQ(walk.bytes, general.bytes) << name;
        EXPECT_EQ(walk.log, general.log) << name;
      }
    }
  }
}

// What the writer finds writable ahead of a write is exactly what it then writes, whatever the
// layout and member order; finding it out writes and logs nothing.
TEST_F(WriterTest, WritesWholeAnswersAsTheWriteDoes) {
  for (const TreeCase& c : treesWrittenOrFailing()) {
    for (bool sortKeys : {false, true}) {
      std::string name = std::string(c.name) + (sortKeys ? ", sorted" : "");
      Options options{.maxDepth = c.maxDepth, .sortKeys = sortKeys};
      TarnJsonStreamWriter writer;
      configure(writer, options);
      FragmentRecorder recorder;
      writer.setDelegate(&recorder);
      // Starts just before the question is put, so a line logged while finding out can't be
      // missed.
      ScopedLogCapture capture;
      bool writable = writer.writesWhole(c.document);
      // Checked before writeValue below, which does write and log.
      EXPECT_TRUE(recorder.fragments.empty()) << name;
      EXPECT_TRUE(capture.lines().empty()) << name;
      // Uses the same writer that answered the question. This also shows that asking leaves the
      // writer's state and depth as they were, ready for the actual write.
      EXPECT_EQ(writable, writer.writeValue(c.document)) << name;
    }
  }
}

// JSONRepresentation into a delegate: the text that the whole-text entry gives, in pieces, with the
// same log lines in the same order; or, where that entry fails, nothing at all handed on.
TEST_F(WriterTest, JSONRepresentationIntoADelegateHandsOnTheWholeTextOrNothing) {
  std::vector<TreeCase> cases = treesWrittenOrFailing();
  // These are about the document itself, so they are added here and not to the shared list, whose
  // trees also get written inside an array. In the last, a line for the type value is logged
  // before the date fails, and the delegate entry must log it too although it hands nothing on.
  cases.push_back({"a proxy at the top", proxy(workedExample())});
  cases.push_back({"a string at the top", str("text")});
  cases.push_back({"a type value then a date", Value::array({Value::typeValue(0), date()})});
  for (const TreeCase& c : cases) {
    for (bool humanReadable : {false, true}) {
      for (bool sortKeys : {false, true}) {
        std::string name = std::string(c.name) + (humanReadable ? ", human-readable" : "") +
                           (sortKeys ? ", sorted" : "");
        TarnJsonWriterSettings settings;
        configure(settings,
                  {.humanReadable = humanReadable, .maxDepth = c.maxDepth, .sortKeys = sortKeys});
        ScopedLogCapture capture;
        std::optional<std::string> wholeError;
        std::optional<std::string> whole = JSONRepresentation(c.document, settings, wholeError);
        // Copied before the capture is cleared, so that the second call's lines can be compared
        // with the first's on their own.
        std::vector<std::string> wholeLog = capture.lines();
        capture.clear();
        FragmentRecorder recorder;
        std::optional<std::string> error;
        bool written = JSONRepresentation(c.document, settings, recorder, error);
        EXPECT_EQ(written, whole.has_value()) << name;
        // For a tree that fails, the expected text is empty: a delegate must not get even the part
        // in front of the failure. This differs from the stream writer, whose bytes are handed on
        // as they come.
        EXPECT_EQ(recorder.joined(), whole.value_or("")) << name;
        EXPECT_EQ(error, wholeError) << name;
        EXPECT_EQ(capture.lines(), wholeLog) << name;
      }
    }
  }
}

// A long text goes on in pieces of a bounded size, however the pieces fall among the items: the
// walk takes back a separator written just before a piece went, for what the general steps write
// (a proxy, a Decimal kept as text), and strings whose escapes the cache keeps are copied back.
TEST_F(WriterTest, PiecesOfALongTextJoinToTheWholeTextWhereverTheyFall) {
  ScopedLogCapture capture;  // keeps the type values' lines out of the test output
  // Kept as its text because of its length, so it takes the general steps instead of the walk's
  // own way of writing numbers.
  Value large = Value::decimal(*Decimal::fromText("-12345678901234567890.5"));
  // 80 bytes of which 40 need an escape, long and dense enough to come from the cache after the
  // first time.
  std::string dense = repeated("a\tb\"", 20);
  // Each round makes the first string one byte longer and so moves all that follows by one byte.
  // Over 96 rounds the end of a piece falls on many different points within the items.
  for (size_t pad = 0; pad < 96; ++pad) {
    std::vector<Value> elements = {str(std::string(pad, 'p'))};
    for (int i = 0; i < 700; ++i) {
      elements.push_back(Value::dictionary({
          {str("decimal"), large},
          {str("proxy"), proxy(Value::array({Value::signedInteger(i)}))},
          {str(dense), Value::array({large, str(dense), Value::typeValue(missingValueCode)})},
          {str("deep"), nestedArrays(size_t(i % 3) * 20)},
      }));
      // Small items fill the buffer between two tests of its room, so that a piece may go on
      // just before an item that the general steps write.
      for (int j = 0; j < 8; ++j) {
        elements.push_back(Value::signedInteger(j));
        elements.push_back(large);
        elements.push_back(proxy(str("proxied")));
      }
    }
    Value document = Value::array(elements);
    for (bool humanReadable : {false, true}) {
      for (bool sortKeys : {false, true}) {
        // The "deep" members reach 40 arrays, beyond the default limit, so the limit is lifted.
        Options options{.humanReadable = humanReadable, .maxDepth = 0, .sortKeys = sortKeys};
        std::string name = "pad " + std::to_string(pad) +
                           (humanReadable ? ", human-readable" : "") + (sortKeys ? ", sorted" : "");
        TarnJsonWriter writer;
        configure(writer, options);
        FragmentRecorder recorder;
        ASSERT_TRUE(writer.writeObjectToDelegate(document, recorder)) << name;
        ASSERT_EQ(recorder.joined(), writeWithFront(document, options).json) << name;
        // More than two pieces prove that the text really was cut; handed on in one piece, it
        // would pass the comparison above without testing anything.
        ASSERT_GT(recorder.fragments.size(), 2u) << name;
        for (const std::string& fragment : recorder.fragments)
          ASSERT_LE(fragment.size(), TarnJsonStreamWriterAccumulator::pieceCapacity) << name;
      }
    }
  }
}

// A buffer may be passed on from one accumulator to the next, but its content must not be. The
// large text makes the old buffer grow first, so leftovers would be easy to see.
TEST_F(WriterTest, AccumulatorsStartEmptyWhateverTheThreadsLastOneHeld) {
  std::string large(100000, 'x');
  {
    TarnJsonStreamWriterAccumulator first;
    first.append(large.data(), large.size());
  }
  TarnJsonStreamWriterAccumulator second, third;  // the second takes the first's buffer
  EXPECT_EQ(second.size(), 0u);
  EXPECT_EQ(third.size(), 0u);
  // Both are alive and filled in turn; if they shared a buffer, one would show the other's
  // letters.
  second.append("ab", 2);
  third.append("cd", 2);
  EXPECT_EQ(second.data(), "ab");
  EXPECT_EQ(third.data(), "cd");
  // Taking the data leaves the accumulator empty but usable: the large append that follows has to
  // start again from nothing.
  EXPECT_EQ(second.takeData(), "ab");
  EXPECT_EQ(second.data(), "");
  second.append(large.data(), large.size());
  EXPECT_EQ(second.data(), large);
}

// A delegate gets brackets, separators, white space and strings in calls of their own, and a
// string arrives with its quotes and escapes in a single call. The colon and the space after it
// are two calls, because separator and white space are separate steps.
TEST_F(WriterTest, EachStringReachesTheDelegateInOnePiece) {
  Value document = Value::dictionary({{str("k"), str("x\"y")}});
  for (bool humanReadable : {false, true}) {
    FragmentRecorder recorder;
    TarnJsonStreamWriter writer;
    writer.setHumanReadable(humanReadable);
    writer.setDelegate(&recorder);
    ASSERT_TRUE(writer.writeValue(document));
    if (humanReadable)
      EXPECT_THAT(recorder.fragments,
                  ElementsAre("{", "\n  ", "\"k\"", ":", " ", R"("x\"y")", "\n", "}"));
    else
      EXPECT_THAT(recorder.fragments, ElementsAre("{", "\"k\"", ":", R"("x\"y")", "}"));
  }
}

// The stream writer takes a scalar as the whole text where the front would refuse it. In the
// human-readable layout such a scalar has a line break in front, giving "\nnull", while an opening
// bracket at the top has none.
TEST_F(WriterTest, StreamWriterWritesOneTopLevelValueOfAnyKind) {
  struct Case {
    const char* name;
    bool humanReadable;
    std::function<bool(TarnJsonStreamWriter&)> write;
    const char* output;
  } cases[] = {
      {"string", false, [](TarnJsonStreamWriter& w) { return w.writeString("x"); }, R"("x")"},
      {"null, human-readable", true, [](TarnJsonStreamWriter& w) { return w.writeNull(); },
       "\nnull"},
      {"number", false,
       [](TarnJsonStreamWriter& w) { return w.writeNumber(Value::signedInteger(-2)); }, "-2"},
      {"event by event", true,
       [](TarnJsonStreamWriter& w) {
         // Joined with && so that the events go in order and stop at the first one refused.
         return w.writeObjectOpen() && w.writeString("k") && w.writeArrayOpen() &&
                w.writeBool(false) && w.writeArrayClose() && w.writeObjectClose();
       },
       "{\n  \"k\": [\n    false\n  ]\n}"},
  };
  for (const Case& c : cases) {
    TarnJsonStreamWriterAccumulator accumulator;
    TarnJsonStreamWriter writer;
    writer.setHumanReadable(c.humanReadable);
    writer.setDelegate(&accumulator);
    EXPECT_TRUE(c.write(writer)) << c.name;
    EXPECT_EQ(accumulator.data(), c.output) << c.name;
    EXPECT_EQ(writer.error(), std::nullopt) << c.name;
    // A finished top-level value, scalar or container, leaves the writer in the state that refuses
    // further events.
    EXPECT_EQ(writer.state(), TarnJsonStreamWriterStateComplete::sharedInstance()) << c.name;
  }
}

// A refused event must leave no trace in the output, not even its separator: after {"k":null a
// second key that is no string adds no comma. For a key the message has no description behind it,
// since these events carry no key value to describe. Inside an object that waits for a key,
// closing an array is answered with the key error as well.
TEST_F(WriterTest, StreamWriterRefusesEventsOutOfPlace) {
  using Step = std::function<bool(TarnJsonStreamWriter&)>;
  Step openObject = [](TarnJsonStreamWriter& w) { return w.writeObjectOpen(); };
  Step openObjectWithMember = [](TarnJsonStreamWriter& w) {
    return w.writeObjectOpen() && w.writeString("k") && w.writeNull();
  };
  Step emptyArray = [](TarnJsonStreamWriter& w) {
    return w.writeArrayOpen() && w.writeArrayClose();
  };
  Step nothing = [](TarnJsonStreamWriter&) { return true; };
  struct Case {
    const char* name;
    Step before;
    Step failing;
    const char* error;
    const char* outputSoFar;
  } cases[] = {
      {"null for a key", openObject, [](TarnJsonStreamWriter& w) { return w.writeNull(); },
       "JSON object key must be string", "{"},
      {"bool for a key", openObject, [](TarnJsonStreamWriter& w) { return w.writeBool(true); },
       "JSON object key must be string", "{"},
      {"number for a key", openObject,
       [](TarnJsonStreamWriter& w) { return w.writeNumber(Value::unsignedInteger(1)); },
       "JSON object key must be string", "{"},
      {"object for a key", openObject, [](TarnJsonStreamWriter& w) { return w.writeObjectOpen(); },
       "JSON object key must be string", "{"},
      {"array for a key", openObject, [](TarnJsonStreamWriter& w) { return w.writeArrayOpen(); },
       "JSON object key must be string", "{"},
      {"array close for a key", openObject,
       [](TarnJsonStreamWriter& w) { return w.writeArrayClose(); },
       "JSON object key must be string", "{"},
      {"null for the second key", openObjectWithMember,
       [](TarnJsonStreamWriter& w) { return w.writeNull(); }, "JSON object key must be string",
       R"({"k":null)"},
      {"object open after the end", emptyArray,
       [](TarnJsonStreamWriter& w) { return w.writeObjectOpen(); }, "Stream is closed", "[]"},
      {"object close after the end", emptyArray,
       [](TarnJsonStreamWriter& w) { return w.writeObjectClose(); }, "Stream is closed", "[]"},
      {"array open after the end", emptyArray,
       [](TarnJsonStreamWriter& w) { return w.writeArrayOpen(); }, "Stream is closed", "[]"},
      {"array close after the end", emptyArray,
       [](TarnJsonStreamWriter& w) { return w.writeArrayClose(); }, "Stream is closed", "[]"},
      {"null after the end", emptyArray, [](TarnJsonStreamWriter& w) { return w.writeNull(); },
       "Stream is closed", "[]"},
      {"bool after the end", emptyArray, [](TarnJsonStreamWriter& w) { return w.writeBool(true); },
       "Stream is closed", "[]"},
      {"string after the end", emptyArray,
       [](TarnJsonStreamWriter& w) { return w.writeString("x"); }, "Stream is closed", "[]"},
      {"number after the end", emptyArray,
       [](TarnJsonStreamWriter& w) { return w.writeNumber(Value::real(1)); }, "Stream is closed",
       "[]"},
      {"value after a top-level string", [](TarnJsonStreamWriter& w) { return w.writeString("x"); },
       [](TarnJsonStreamWriter& w) { return w.writeValue(Value::array({})); }, "Stream is closed",
       R"("x")"},
      {"too deep", nothing,
       [](TarnJsonStreamWriter& w) {
         // The first open reaches the limit of 1 and is written; the second is refused, which
         // leaves just one bracket. Both are in the failing step, as the step answers with the
         // result of the last one tried.
         w.setMaxDepth(1);
         return w.writeArrayOpen() && w.writeArrayOpen();
       },
       "Nested too deep", "["},
      {"close with nothing open", nothing,
       [](TarnJsonStreamWriter& w) { return w.writeArrayClose(); }, "No container is open", ""},
  };
  for (const Case& c : cases) {
    TarnJsonStreamWriterAccumulator accumulator;
    TarnJsonStreamWriter writer;
    writer.setDelegate(&accumulator);
    // The preparation has to succeed, otherwise a refusal below could have the wrong cause.
    ASSERT_TRUE(c.before(writer)) << c.name;
    EXPECT_FALSE(c.failing(writer)) << c.name;
    EXPECT_EQ(writer.error(), c.error) << c.name;
    EXPECT_EQ(accumulator.data(), c.outputSoFar) << c.name;
  }
}

// Opening a container pushes the current state, and closing one takes it back and moves it on as
// if a value had been written. So after "}" the state is arrayValue and not the arrayStart that
// was pushed, and after "]" the start state has become complete with an empty stack.
TEST_F(WriterTest, StatesFollowTheEventsAndTheStackKeepsTheEnclosingStates) {
  using Step = std::function<bool(TarnJsonStreamWriter&)>;
  const TarnJsonStreamWriterState* start = TarnJsonStreamWriterStateStart::sharedInstance();
  const TarnJsonStreamWriterState* arrayStart =
      TarnJsonStreamWriterStateArrayStart::sharedInstance();
  const TarnJsonStreamWriterState* arrayValue =
      TarnJsonStreamWriterStateArrayValue::sharedInstance();
  const TarnJsonStreamWriterState* objectStart =
      TarnJsonStreamWriterStateObjectStart::sharedInstance();
  const TarnJsonStreamWriterState* objectKey = TarnJsonStreamWriterStateObjectKey::sharedInstance();
  const TarnJsonStreamWriterState* objectValue =
      TarnJsonStreamWriterStateObjectValue::sharedInstance();
  struct Case {
    const char* event;
    Step step;
    const TarnJsonStreamWriterState* state;
    std::vector<const TarnJsonStreamWriterState*> stack;
  } cases[] = {
      {"[", [](TarnJsonStreamWriter& w) { return w.writeArrayOpen(); }, arrayStart, {start}},
      {"{",
       [](TarnJsonStreamWriter& w) { return w.writeObjectOpen(); },
       objectStart,
       {start, arrayStart}},
      {"key",
       [](TarnJsonStreamWriter& w) { return w.writeString("k"); },
       objectValue,
       {start, arrayStart}},
      {"value",
       [](TarnJsonStreamWriter& w) { return w.writeBool(true); },
       objectKey,
       {start, arrayStart}},
      {"}", [](TarnJsonStreamWriter& w) { return w.writeObjectClose(); }, arrayValue, {start}},
      {"null", [](TarnJsonStreamWriter& w) { return w.writeNull(); }, arrayValue, {start}},
      {"]",
       [](TarnJsonStreamWriter& w) { return w.writeArrayClose(); },
       TarnJsonStreamWriterStateComplete::sharedInstance(),
       {}},
  };
  TarnJsonStreamWriterAccumulator accumulator;
  TarnJsonStreamWriter writer;
  writer.setDelegate(&accumulator);
  EXPECT_EQ(writer.state(), start);
  // The base class has no instance of its own; only the concrete states do.
  EXPECT_EQ(TarnJsonStreamWriterState::sharedInstance(), nullptr);
  // All steps act on one writer, each going on from where the last one ended, so the order of the
  // cases matters and a failed step ends the test.
  for (const Case& c : cases) {
    ASSERT_TRUE(c.step(writer)) << c.event;
    EXPECT_EQ(writer.state(), c.state) << c.event;
    EXPECT_EQ(writer.stateStack(), c.stack) << c.event;
  }
  EXPECT_EQ(accumulator.data(), R"([{"k":true},null])");
}

// Each state's five operations, called on their own, as the machine's table has them.
TEST_F(WriterTest, EachStateAnswersItsFiveOperations) {
  // ObjectKey takes its key check, white space and next state from ObjectStart; in the table below
  // the two differ only in the separator, none for the first member and a comma for later ones.
  static_assert(
      std::is_base_of_v<TarnJsonStreamWriterStateObjectStart, TarnJsonStreamWriterStateObjectKey>);
  const TarnJsonStreamWriterState* complete = TarnJsonStreamWriterStateComplete::sharedInstance();
  const TarnJsonStreamWriterState* objectValue =
      TarnJsonStreamWriterStateObjectValue::sharedInstance();
  const TarnJsonStreamWriterState* objectKey = TarnJsonStreamWriterStateObjectKey::sharedInstance();
  const TarnJsonStreamWriterState* arrayValue =
      TarnJsonStreamWriterStateArrayValue::sharedInstance();
  const char* keyError = "JSON object key must be string";
  struct Case {
    const char* name;
    const TarnJsonStreamWriterState* state;
    const char* invalidError;  // nothing: not invalid
    const char* keyError;      // nothing: no key required
    const char* separator;
    const char* whitespace;                 // with one container open
    const TarnJsonStreamWriterState* next;  // nothing: stays
  } cases[] = {
      {"Start", TarnJsonStreamWriterStateStart::sharedInstance(), nullptr, nullptr, "", "\n  ",
       complete},
      {"ObjectStart", TarnJsonStreamWriterStateObjectStart::sharedInstance(), nullptr, keyError, "",
       "\n  ", objectValue},
      {"ObjectKey", objectKey, nullptr, keyError, ",", "\n  ", objectValue},
      {"ObjectValue", objectValue, nullptr, nullptr, ":", " ", objectKey},
      {"ArrayStart", TarnJsonStreamWriterStateArrayStart::sharedInstance(), nullptr, nullptr, "",
       "\n  ", arrayValue},
      {"ArrayValue", arrayValue, nullptr, nullptr, ",", "\n  ", nullptr},
      {"Complete", complete, "Stream is closed", nullptr, "", "\n  ", nullptr},
  };
  for (const Case& c : cases) {
    FragmentRecorder recorder;
    TarnJsonStreamWriter writer;
    writer.setDelegate(&recorder);
    // Opens one container so that indentation has a depth to show, two spaces. The bracket is then
    // cleared away, so that what is recorded next comes from the state alone.
    ASSERT_TRUE(writer.writeArrayOpen());
    recorder.fragments.clear();
    // The writer itself is in the state after "[", whichever state is being called. A state
    // without a successor must leave the writer there, which is what the last check compares with.
    const TarnJsonStreamWriterState* before = writer.state();

    // The answer comes with a side effect: an invalid state also sets the writer's error, and a
    // valid one leaves it empty. That is checked before expectingKey, which can set an error of
    // its own.
    EXPECT_EQ(c.state->isInvalidState(writer), c.invalidError != nullptr) << c.name;
    EXPECT_EQ(writer.error(),
              c.invalidError ? std::optional<std::string>(c.invalidError) : std::nullopt)
        << c.name;
    EXPECT_EQ(c.state->expectingKey(writer), c.keyError != nullptr) << c.name;
    if (c.keyError) {
      EXPECT_EQ(writer.error(), c.keyError) << c.name;
    }
    c.state->appendSeparator(writer);
    EXPECT_EQ(recorder.joined(), c.separator) << c.name;
    recorder.fragments.clear();
    c.state->appendWhitespace(writer);
    EXPECT_EQ(recorder.joined(), c.whitespace) << c.name;
    c.state->transitionState(writer);
    EXPECT_EQ(writer.state(), c.next ? c.next : before) << c.name;
  }
}

// A value of the wrong kind is a mistake in the calling code, not bad data, so it is raised as an
// exception instead of being returned as false with an error. Nothing may have been written by
// then, not even an opening bracket.
TEST_F(WriterTest, TypedOperationsReportAValueOfTheWrongKindToTheAssertionHandler) {
  ScopedLogCapture capture;
  TarnJsonStreamWriterAccumulator accumulator;
  TarnJsonStreamWriter writer;
  writer.setDelegate(&accumulator);
  EXPECT_THROW(writer.writeNumber(str("1")), InternalInconsistency);
  EXPECT_THROW(writer.writeObject(Value::array({})), InternalInconsistency);
  EXPECT_THROW(writer.writeArray(Value::dictionary({})), InternalInconsistency);
  EXPECT_EQ(accumulator.data(), "");
}

// The stream writer can't take back what its delegate already has, so a failed write leaves the
// text up to the bad element. That includes the comma and the indentation put out ahead of it, and
// a NaN with its sign set is reported without the sign.
TEST_F(WriterTest, BytesHandedOverBeforeAFailureStayWithTheDelegate) {
  TarnJsonStreamWriterAccumulator accumulator;
  TarnJsonStreamWriter writer;
  writer.setHumanReadable(true);
  writer.setDelegate(&accumulator);
  EXPECT_FALSE(
      writer.writeValue(Value::array({Value::unsignedInteger(1), Value::real(-std::nan(""))})));
  EXPECT_EQ(writer.error(), "NaN is not a valid number in JSON");
  EXPECT_EQ(accumulator.data(), "[\n  1,\n  ");
}

}  // namespace
}  // namespace tarn
