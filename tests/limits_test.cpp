// Limits that users rely on, met with huge or hostile input: a document of 100 MB, nesting at and
// far beyond the limit, numbers of 10 000 digits, every code point, the string cache's bound and
// writers on eight threads.
//
// A sanitized build (TARN_SANITIZED) runs the document and the cache on a tenth of the size: the
// sanitizers make every byte cost many times more, and the limits do not depend on the size.

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HeapUsage.h"
#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonWriter.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "host/text/TextEncoding.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

#if defined(TARN_SANITIZED)
constexpr size_t sizeDivisor = 10;
#else
constexpr size_t sizeDivisor = 1;
#endif

constexpr double infinity = std::numeric_limits<double>::infinity();

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The one log line of a failure, or "" for a success that logged nothing; anything else is
// told as such, for the test's message.
std::string loggedFailure(bool succeeded, const std::vector<std::string>& lines) {
  if (succeeded) return lines.empty() ? "" : "succeeded, but logged: " + lines[0];
  if (lines.size() == 1) return lines[0];
  return "failed, with " + std::to_string(lines.size()) + " log lines";
}

std::string readFailure(std::string_view text) {
  ScopedLogCapture capture;
  const bool read = JSONValue(text).has_value();
  return loggedFailure(read, capture.lines());
}

std::string writeFailure(const Value& value) {
  ScopedLogCapture capture;
  TarnJsonStreamWriter::stringCache();  // the writer's line about its cache, at its first use
  capture.clear();
  const bool written = JSONRepresentation(value).has_value();
  return loggedFailure(written, capture.lines());
}

// The text read, written again human-readable, and read back as the same tree.
void expectRoundTrip(std::string_view text, const std::string& name) {
  const std::optional<Value> document = JSONValue(text);
  ASSERT_TRUE(document) << name;
  const std::optional<std::string> written = JSONRepresentation(*document);
  ASSERT_TRUE(written) << name;
  const std::optional<Value> again = JSONValue(*written);
  ASSERT_TRUE(again) << name;
  EXPECT_TRUE(*again == *document) << name;
}

// ---------------------------------------------------------------------------------------------
// A document of 100 MB

// Records that hold every kind of value, each one different, until the text has `bytes`.
std::string recordsDocument(size_t bytes, size_t& records) {
  std::string text = "[";
  text.reserve(bytes + 512);
  char record[512];
  for (records = 0; text.size() < bytes; ++records) {
    const size_t n = records;
    const int length = std::snprintf(
        record, sizeof record,
        R"(%s{"id":%zu,"name":"item %zu","price":%zu.%02zu,"ratio":-%zue-%zu,"tags":["red",)"
        R"("green","blue"],"active":true,"retired":false,"parent":null,)"
        R"("note":"caf\u00e9 \"%zu\"\n\ud83d\ude00 \/ %zu"})",
        n ? "," : "", n, n, n % 1000, n % 100, n % 7 + 1, n % 30, n, n * 7919);
    text.append(record, size_t(length));
  }
  text += ']';
  return text;
}

// The most heap that reading the records above takes, and reading and writing them, over the
// size of their text. Measured: the tree holds 2.7 times the text and reading peaks at 2.9;
// writing adds the text written (1.4 times), the writer's buffer with room to grow, the copy
// that the result is taken out of it as, and the string cache up to its bound: a peak of 6.9.
constexpr double maxReadHeapPerByte = 3.5;
constexpr double maxReadAndWriteHeapPerByte = 8.0;

TEST(LargeDocument, OneHundredMegabytesAreReadAndWrittenWithinAStatedFactorOfTheirSize) {
  size_t records = 0;
  const std::string text = recordsDocument((size_t(100) << 20) / sizeDivisor, records);
  size_t nullLines = 0;
  ScopedLogSink countNullLines([&nullLines](const std::string& line) {
    nullLines += line == "-[TarnJsonStreamWriter writeValue:] Type value passed, written as null";
  });

  const int64_t before = liveHeapBytes();
  resetHeapPeak();
  std::optional<Value> document = JSONValue(text);
  ASSERT_TRUE(document);
  const int64_t treeBytes = liveHeapBytes() - before;
  const int64_t readPeak = peakHeapBytes() - before;
  std::optional<std::string> written = JSONRepresentation(*document);
  ASSERT_TRUE(written);
  const int64_t peak = peakHeapBytes() - before;

  ASSERT_EQ(document->array().size(), records);
  EXPECT_EQ(nullLines, records);
  const double size = double(text.size());
  std::printf(
      "%zu bytes, %zu records; over the text's size: tree %.2f, reading %.2f, text "
      "written %.2f, reading and writing %.2f\n",
      text.size(), records, double(treeBytes) / size, double(readPeak) / size,
      double(written->size()) / size, double(peak) / size);
  EXPECT_LE(double(readPeak), maxReadHeapPerByte * size);
  EXPECT_LE(double(peak), maxReadAndWriteHeapPerByte * size);

  const std::optional<Value> again = JSONValue(*written);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *document);
}

// ---------------------------------------------------------------------------------------------
// Nesting

constexpr const char* depthRefused = "-JSONValue failed. Error is: Input depth exceeds max depth";

struct Nesting {
  const char* name;
  std::string (*text)(size_t depth);
};

const Nesting nestings[] = {
    {"arrays", [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }},
    {"objects",
     [](size_t depth) {
       return repeated(R"({"k":)", depth - 1) + "{}" + std::string(depth - 1, '}');
     }},
    {"arrays and objects in turn",
     [](size_t depth) {
       std::string open, close;
       for (size_t level = 0; level < depth; ++level) {
         open += level % 2 ? R"({"k":)" : "[";
         close.insert(0, 1, level % 2 ? '}' : ']');
       }
       // The innermost opening stands alone: an object's key waits for a value.
       if (depth % 2 == 0) open.replace(open.size() - 5, 5, "{");
       return open + close;
     }},
};

TEST(Nesting, ThirtyTwoLevelsAreReadAndWrittenAndThirtyThreeRefused) {
  for (const Nesting& nesting : nestings) {
    expectRoundTrip(nesting.text(32), std::string(nesting.name) + " 32 deep");
    EXPECT_EQ(readFailure(nesting.text(33)), depthRefused) << nesting.name;
  }
}

// Arrays nested `depth` deep around an empty one.
Value nestedArrayValue(size_t depth) {
  Value value = Value::array({});
  for (size_t level = 1; level < depth; ++level) value = Value::array({value});
  return value;
}

TEST(Nesting, TheWriterRefusesTreesDeeperThanThirtyTwo) {
  constexpr const char* refused = "-JSONRepresentation failed. Error is: Nested too deep";
  EXPECT_EQ(writeFailure(nestedArrayValue(32)), "");
  EXPECT_EQ(writeFailure(nestedArrayValue(33)), refused);
  EXPECT_EQ(writeFailure(nestedArrayValue(10'000)), refused);
}

// Runs `work` on a thread whose stack has `bytes`: far too little for a reader that recursed
// once for each level of a deep text.
void runOnStackOf(size_t bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Counts the containers that the parser reports opened.
class OpeningCounter final : public TarnJsonStreamParserDelegate {
 public:
  void parserFoundObjectStart(TarnJsonStreamParser&) override { ++opened; }
  void parserFoundObjectKey(TarnJsonStreamParser&, Value&&) override {}
  void parserFoundObjectEnd(TarnJsonStreamParser&) override {}
  void parserFoundArrayStart(TarnJsonStreamParser&) override { ++opened; }
  void parserFoundArrayEnd(TarnJsonStreamParser&) override {}
  void parserFoundBoolean(TarnJsonStreamParser&, bool) override {}
  void parserFoundNull(TarnJsonStreamParser&) override {}
  void parserFoundNumber(TarnJsonStreamParser&, Value&&) override {}
  void parserFoundString(TarnJsonStreamParser&, Value&&) override {}
  size_t opened = 0;
};

TEST(Nesting, AMillionOpeningBracketsAreRefusedAtTheThirtyThirdOnASmallStack) {
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"arrays", std::string(1'000'000, '[')},
      {"objects", repeated(R"({"k":)", 1'000'000)},
  };
  // Not a structured binding: clang 14 cannot capture one.
  for (const auto& entry : texts) {
    const char* name = entry.first;
    const std::string& text = entry.second;
    runOnStackOf(256 << 10, [name, &text] {
      OpeningCounter counter;
      TarnJsonStreamParser parser;
      parser.setDelegate(&counter);
      EXPECT_EQ(parser.parse(text), ParseError) << name;
      EXPECT_EQ(parser.error(), "Input depth exceeds max depth") << name;
      EXPECT_EQ(counter.opened, 32u) << name;  // nothing is read past the 33rd opening
      EXPECT_EQ(parser.parse("]"), ParseError) << name;
      EXPECT_EQ(readFailure(text), depthRefused) << name;
    });
  }
}

TEST(Nesting, TheDescriptorTextFormRefusesNestingBeyondItsLimitAtOnce) {
  const size_t limit = maxDescriptorTextDepth;
  std::string error;
  const std::optional<Descriptor> deepest =
      parseDescriptorText(std::string(limit, '{') + std::string(limit, '}'), error);
  ASSERT_TRUE(deepest) << error;
  EXPECT_EQ(parseDescriptorText(descriptorText(*deepest), error), deepest);

  const std::string refused = "line 1, column " + std::to_string(limit + 1) +
                              ": expected at most " + std::to_string(limit) +
                              " nested lists and records, found '{'";
  for (size_t depth : {limit + 1, size_t(1'000'000)}) {
    EXPECT_FALSE(parseDescriptorText(std::string(depth, '{') + std::string(depth, '}'), error));
    EXPECT_EQ(error, refused) << depth << " deep";
  }
}

// ---------------------------------------------------------------------------------------------
// Long numbers and exponents beyond 16 bits

TEST(Numbers, TenThousandDigitsAndExponentsBeyondSixteenBitsKeepTheirExactText) {
  const std::string digits = repeated("1234567890", 1000);
  const std::string nines = repeated("9", 10'000);
  struct Case {
    const char* name;
    std::string text;
    double nearest;  // what a script receives: the nearest real
  };
  const Case cases[] = {
      {"10 000 digits", digits, infinity},
      {"10 000 digits with a sign and a fraction",
       "-" + digits.substr(0, 5000) + "." + digits.substr(5000), -infinity},
      {"10 000 digits after the point", "0." + std::string(9999, '0') + "1", 0.0},
      {"10 000 digits near one", "1." + std::string(9998, '0') + "1", 1.0},
      {"the largest 16-bit exponent", "1e32767", infinity},
      {"one past it", "1e32768", infinity},
      {"a fraction that takes the exponent below 16 bits", "1.5e-32768", 0.0},
      {"an exponent of 2 to the 16", "-2.5E+65536", -infinity},
      {"an exponent of minus 2 to the 16", "1e-65536", 0.0},
      {"an exponent of 19 digits", "1e9999999999999999999", infinity},
      {"a negative exponent of 19 digits", "1e-9999999999999999999", 0.0},
      {"an exponent of 10 000 digits", "7e" + nines, infinity},
      {"a negative exponent of 10 000 digits", "7E-" + nines, 0.0},
      {"zero with a huge exponent", "0e" + nines, 0.0},
  };
  ValueCodec codec;
  for (const Case& c : cases) {
    const std::optional<Value> document = JSONValue("[" + c.text + "]");
    ASSERT_TRUE(document) << c.name;
    const Value& number = document->array()[0];
    ASSERT_TRUE(number.isNumber()) << c.name;
    ASSERT_EQ(number.numberKind(), NumberKind::Decimal) << c.name;
    EXPECT_EQ(number.decimal().text(), c.text) << c.name;
    EXPECT_EQ(JSONRepresentation(*document), "[\n  " + c.text + "\n]") << c.name;
    const Descriptor packed = codec.pack(*document).items()[0];
    EXPECT_EQ(packed.real(), c.nearest) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Every code point

// The code point as UTF-16, a surrogate pair above U+FFFF.
std::u16string utf16Of(char32_t c) {
  if (c < 0x10000) return std::u16string(1, char16_t(c));
  const char32_t offset = c - 0x10000;
  return {char16_t(0xD800 + (offset >> 10)), char16_t(0xDC00 + (offset & 0x3FF))};
}

// Through the platform's converter (ICU), not the reader's own.
std::string utf8Of(char32_t c) { return utf8FromUTF16(utf16Of(c)); }

// A high half in upper-case hex digits, a low half in lower case: the reader takes both.
std::string unicodeEscapeOf(char32_t c) {
  const std::u16string units = utf16Of(c);
  char text[16];
  if (units.size() == 1)
    std::snprintf(text, sizeof text, "\\u%04X", unsigned(units[0]));
  else
    std::snprintf(text, sizeof text, "\\u%04X\\u%04x", unsigned(units[0]), unsigned(units[1]));
  return text;
}

// Raw UTF-8 but where JSON requires an escape.
std::string rawOf(char32_t c) {
  return c < 0x20 || c == '"' || c == '\\' ? unicodeEscapeOf(c) : utf8Of(c);
}

// What the writer makes of it: its short escapes, \u00xx for the other control characters.
std::string writtenOf(char32_t c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
  }
  if (c >= 0x20) return utf8Of(c);
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", unsigned(c));
  return text;
}

TEST(CodePoints, EveryOneFromU0000ToU10FFFFSurvivesARoundTripEscapedAndRaw) {
  // Strings of 4096 code points each; the surrogates U+D800 to U+DFFF are no characters of
  // their own (the reader refuses them alone), so they appear only as the halves of pairs.
  std::vector<Value> strings;
  std::string escaped = "[", raw = "[", written = "[";
  std::string utf8;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (utf8.empty()) {
      const char* separator = strings.empty() ? "\"" : ",\"";
      escaped += separator;
      raw += separator;
      written += separator;
    }
    utf8 += utf8Of(c);
    escaped += unicodeEscapeOf(c);
    raw += rawOf(c);
    written += writtenOf(c);
    if ((c + 1) % 4096 == 0 || c == 0x10FFFF) {
      strings.push_back(Value::string(utf8));
      utf8.clear();
      escaped += '"';
      raw += '"';
      written += '"';
    }
  }
  escaped += ']';
  raw += ']';
  written += ']';
  const Value expected = Value::array(strings);

  for (const auto& [name, text] : {std::pair("escaped", &escaped), std::pair("raw", &raw)}) {
    const std::optional<Value> document = JSONValue(*text);
    ASSERT_TRUE(document) << name;
    EXPECT_TRUE(*document == expected) << name;
  }
  TarnJsonWriter compact;
  EXPECT_EQ(compact.stringWithObject(expected), written);
  expectRoundTrip(raw, "raw");
}

// ---------------------------------------------------------------------------------------------
// The writer's string cache

TEST(MemoryCache, HoldsNoMoreHeapThanItsCostLimit) {
  struct Case {
    const char* name;
    const char* keyFormat;
  };
  const Case cases[] = {
      {"keys and objects within a string's own storage", "k%zu"},
      {"keys and objects on the heap", "a key long enough for a block of its own %zu"},
  };
  constexpr size_t limit = 1 << 20;
  for (const Case& c : cases) {
    const int64_t before = liveHeapBytes();
    {
      MemoryCache cache(limit);
      char key[96];
      for (size_t n = 0; n < 100'000; ++n) {
        const std::string_view text(key, size_t(std::snprintf(key, sizeof key, c.keyFormat, n)));
        cache.setObject(text, text.substr(0, 8));
      }
      // Far more entries than fit: the cache is full, and holds the most heap it ever does.
      EXPECT_LE(cache.totalCost(), limit) << c.name;
      EXPECT_LE(liveHeapBytes() - before, int64_t(limit)) << c.name;
    }
  }
}

MemoryCache& writerStringCache() {
  MemoryCache* cache = TarnJsonStreamWriter::stringCache();
  if (!cache) throw std::logic_error("the writer has no string cache in this build");
  return *cache;
}

TEST(StringCache, StaysWithinItsBoundWhileTenMillionDistinctStringsAreWritten) {
  MemoryCache& cache = writerStringCache();
  const size_t strings = 10'000'000 / sizeDivisor;
  constexpr size_t perDocument = 10'000;
  // Room for one document of strings, its text and the writer's own.
  constexpr int64_t besidesTheCache = 8 << 20;

  cache.removeAllObjects();
  const int64_t before = liveHeapBytes();
  resetHeapPeak();
  TarnJsonWriter writer;
  std::vector<Value> elements(perDocument);
  size_t highestCost = 0;
  char text[96];
  for (size_t first = 0; first < strings; first += perDocument) {
    for (size_t at = 0; at < perDocument; ++at)
      elements[at] = Value::string(std::string_view(
          text, size_t(std::snprintf(text, sizeof text,
                                     "a \"distinct\" \"string\" with \"\"\"\" escapes, long enough "
                                     "to be worth caching: %zu",
                                     first + at))));
    ASSERT_TRUE(writer.stringWithObject(Value::array(elements)));
    highestCost = std::max(highestCost, cache.totalCost());
  }
  const int64_t peakBytes = peakHeapBytes() - before;
  std::printf("%zu strings: highest cost %zu, peak heap %lld bytes, bound %zu\n", strings,
              highestCost, static_cast<long long>(peakBytes), cache.totalCostLimit());
  EXPECT_LE(highestCost, cache.totalCostLimit());
  EXPECT_LE(peakBytes, int64_t(cache.totalCostLimit()) + besidesTheCache);
}

TEST(StringCache, WritersOnEightThreadsShareItAndWriteTheBytesOfOneThread) {
  // Sixteen documents with member names that all share and values of their own: together
  // more than the cache holds, so that entries go while other threads look them up.
  constexpr size_t documentCount = 16, objectsPerDocument = 100, membersPerObject = 100;
  std::vector<Value> documents;
  std::vector<std::string> expected;
  TarnJsonWriter oneThread;
  char text[160];
  for (size_t d = 0; d < documentCount; ++d) {
    std::vector<Value> objects;
    for (size_t o = 0; o < objectsPerDocument; ++o) {
      std::vector<Member> members;
      for (size_t m = 0; m < membersPerObject; ++m) {
        auto string = [&text](int length) { return Value::string({text, size_t(length)}); };
        Value key = string(std::snprintf(text, sizeof text, "member name %zu", m));
        Value value =
            string(std::snprintf(text, sizeof text,
                                 "value %zu of object %zu of document %zu, long enough to be "
                                 "worth caching: \"\\\t\u00e9\"\"\"\"\"\"",
                                 m, o, d));
        members.push_back({std::move(key), std::move(value)});
      }
      objects.push_back(Value::dictionary(members));
    }
    documents.push_back(Value::array(objects));
    expected.push_back(*oneThread.stringWithObject(documents.back()));
  }

  std::atomic<size_t> mismatches{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TarnJsonWriter writer;
      for (size_t i = 0; i < documentCount; ++i) {
        const size_t d = (i + 2 * t) % documentCount;
        if (writer.stringWithObject(documents[d]) != expected[d]) ++mismatches;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0u);
  EXPECT_LE(writerStringCache().totalCost(), writerStringCache().totalCostLimit());
}

}  // namespace
}  // namespace tarn
