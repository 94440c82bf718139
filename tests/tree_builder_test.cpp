#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/TarnJsonStreamParserState.h"
#include "JSON3/TarnJsonUTF8Stream.h"
#include "JSON3/TarnJsonWriter.h"
#include "JSON3/reading/DocumentReading.h"
#include "platform/AssertionHandler.h"
#include "platform/SystemLog.h"
#include "tests/StreamParserRead.h"
#include "values/MemoryBudget.h"

namespace tarn {
namespace {

using ::testing::ElementsAre;

Value str(std::string_view text) { return Value::string(text); }

// Keeps every value the adapter hands over, tagged by the event that brought it.
class RecordingDelegate final : public TarnJsonStreamParserAdapterDelegate {
 public:
  // The value is only described, not moved from, so what gets stored is text that stays valid
  // after the adapter lets the value go.
  void parserFoundArray(TarnJsonStreamParser&, Value&& array) override {
    found.push_back("array " + array.description());
  }
  // With a level skipped this also receives scalars: the number 1 is recorded as "object 1" and
  // null as "object 'msng'". The tag names the callback, not the JSON type.
  void parserFoundObject(TarnJsonStreamParser&, Value&& object) override {
    found.push_back("object " + object.description());
  }
  std::vector<std::string> found;
};

// Plays the parser's part by hand. The parser object is passed along because the callbacks take
// one, but no text is parsed, so this tests the adapter's bookkeeping apart from tokenizing.
TEST(TarnJsonStreamParserAdapter, BuildsTheTreeFromEventsFedDirectly) {
  TarnJsonStreamParser parser;
  TarnJsonStreamParserAccumulator accumulator;
  TarnJsonStreamParserAdapter adapter;
  adapter.setDelegate(&accumulator);
  // {"a":[1,true],"b":null}
  adapter.parserFoundObjectStart(parser);
  // The key comes before its value and must still be attached when the array opened next is
  // closed, four events later.
  adapter.parserFoundObjectKey(parser, str("a"));
  adapter.parserFoundArrayStart(parser);
  // The type reported is that of the innermost open container, so it is array here and must return
  // to object once the array closes.
  EXPECT_EQ(adapter.currentType(), ContainerArray);
  adapter.parserFoundNumber(parser, Value::unsignedInteger(1));
  adapter.parserFoundBoolean(parser, true);
  adapter.parserFoundArrayEnd(parser);
  EXPECT_EQ(adapter.currentType(), ContainerObject);
  adapter.parserFoundObjectKey(parser, str("b"));
  adapter.parserFoundNull(parser);
  adapter.parserFoundObjectEnd(parser);
  EXPECT_EQ(adapter.currentType(), ContainerNone);
  EXPECT_EQ(adapter.depth(), 0u);

  ASSERT_TRUE(accumulator.value());
  // Null is held in the tree as a type value with missingValueCode, which descriptions print as
  // 'msng'. It is a member like the others, not an absent one.
  Value expected =
      Value::dictionary({{str("a"), Value::array({Value::unsignedInteger(1), Value::sharedTrue()})},
                         {str("b"), Value::typeValue(missingValueCode)}});
  EXPECT_EQ(*accumulator.value(), expected);
  EXPECT_TRUE(accumulator.value()->dictionary().find("a")->array()[1].isSharedTrue());
}

// Finished values have no receiver here. Reading must still complete and unwind to depth 0, both
// when the tree is one value (0 skipped) and when its four elements would be handed over singly (1
// skipped).
TEST(TarnJsonStreamParserAdapter, ReadsWithoutADelegate) {
  for (size_t levels : {0u, 1u}) {
    TarnJsonStreamParser parser;
    TarnJsonStreamParserAdapter adapter;
    adapter.setLevelsToSkip(levels);
    parser.setDelegate(&adapter);
    EXPECT_EQ(parser.parse(R"([1,[2],{"k":"v"},null])"), ParseComplete) << levels << " skipped";
    EXPECT_EQ(adapter.depth(), 0u) << levels << " skipped";
  }
}

TEST(TarnJsonStreamParserAdapter, SkippedLevelsHandEachValueOverByItself) {
  TarnJsonStreamParser parser;
  RecordingDelegate recording;
  TarnJsonStreamParserAdapter adapter;
  adapter.setDelegate(&recording);
  adapter.setLevelsToSkip(1);
  parser.setDelegate(&adapter);
  ASSERT_EQ(parser.parse(R"([1,[2],{"k":"v"},null])"), ParseComplete);
  // Four elements give four calls in document order, with no fifth for the enclosing array.
  // ElementsAre checks count and order as well as the texts.
  EXPECT_THAT(recording.found,
              ElementsAre("object 1", "array (2)", "object {k = \"v\";}", "object 'msng'"));
}

TEST(TarnJsonStreamParserAdapter, HandsEachOfSeveralDocumentsOverInTurnWhateverThePieces) {
  // Documents one after another, as a reader of lines feeds them: each finished one goes to the
  // adapter's delegate as it closes, and the parser stays ready for the next.
  const std::string text =
      "[1, \"a string long enough for the heap\"]\n{\"k\": {\"l\": [true, null]}}\n[[]] {}\n";
  for (size_t size = 1; size <= text.size(); ++size) {
    TarnJsonStreamParser parser;
    parser.setSupportMultipleDocuments(true);
    RecordingDelegate recording;
    TarnJsonStreamParserAdapter adapter;
    adapter.setDelegate(&recording);
    parser.setDelegate(&adapter);
    for (size_t at = 0; at < text.size(); at += size)
      EXPECT_EQ(parser.parse(text.substr(at, size)), ParseWaiting) << "pieces of " << size;
    EXPECT_EQ(parser.state(), TarnJsonStreamParserStateStart::sharedInstance());
    EXPECT_THAT(recording.found,
                ElementsAre("array (1, \"a string long enough for the heap\")",
                            "object {k = {l = (true, 'msng');};}", "array (())", "object {}"))
        << "pieces of " << size;
  }
}

// A number inside an open object with no pending key has no name to be stored under. The adapter
// must throw and also log the place, the failed condition and the object concerned.
TEST(TarnJsonStreamParserAdapter, AValueInAnObjectWithoutAKeyIsAnInternalInconsistency) {
  // Has to exist before the failing event, so that the line logged there is caught.
  ScopedLogCapture capture;
  TarnJsonStreamParser parser;
  TarnJsonStreamParserAdapter adapter;
  adapter.parserFoundObjectStart(parser);
  EXPECT_THROW(adapter.parserFoundNumber(parser, Value::unsignedInteger(1)), InternalInconsistency);
  // Asserted, not just expected, because the checks below index the first line.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_THAT(capture.lines()[0],
              ::testing::HasSubstr("JSON3/TarnJsonStreamParserAdapter:96: Invalid parameter "
                                   "not satisfying: keyStack.count"));
  // The log gives the adapter's address in the platform's %p form, so the expected text is built
  // at run time with the same conversion.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&adapter));
  EXPECT_THAT(capture.lines()[0], ::testing::HasSubstr(std::string("(object ") + address + ")"));
}

TEST(TarnJsonStreamParserAdapter, EventsFedDirectlyMayCarryValuesFromElsewhere) {
  // The tree's containers come from an arena; a long string made by itself is held as it is.
  TarnJsonStreamParser parser;
  // Declared outside the inner block so that the tree it receives outlives both the adapter and
  // the arena object. The checks after the block then read values whose arena object is gone.
  TarnJsonStreamParserAccumulator accumulator;
  std::string outside(40, 'o');
  {
    ValueArena arena;
    TarnJsonStreamParserAdapter adapter;
    adapter.setDelegate(&accumulator);
    adapter.setValueArena(&arena);
    adapter.parserFoundObjectStart(parser);
    adapter.parserFoundObjectKey(parser, arena.string("a key longer than fourteen"));
    adapter.parserFoundArrayStart(parser);
    adapter.parserFoundString(parser, str(outside));
    adapter.parserFoundString(parser, arena.string("inside, and longer than 14"));
    adapter.parserFoundArrayEnd(parser);
    // A short key made outside the arena, next to the long arena key above, so one object mixes
    // both origins.
    adapter.parserFoundObjectKey(parser, str("b"));
    adapter.parserFoundArrayStart(parser);
    adapter.parserFoundNull(parser);
    adapter.parserFoundArrayEnd(parser);
    adapter.parserFoundObjectEnd(parser);
  }
  ASSERT_TRUE(accumulator.value());
  // The key with spaces prints in quotation marks and b prints bare, while both strings in the
  // array are quoted.
  EXPECT_EQ(accumulator.value()->description(),
            "{\"a key longer than fourteen\" = (\"" + outside +
                "\", \"inside, and longer than 14\"); b = ('msng');}");
}

// Takes two parts out, drops the tree, then reads the parts: a Value taken from a tree must keep
// its storage alive by itself.
TEST(TarnJsonParser, APartOfTheTreeOutlivesTheTree) {
  std::optional<Value> tree = JSONValue(
      R"({"list":["a string longer than fourteen bytes",[1,2.5,"x"]],"n":12345678901234567890})");
  ASSERT_TRUE(tree);
  // Copied out by value, since whatever find points at belongs to the dictionary and goes with it
  // at tree.reset().
  Value list = *tree->dictionary().find("list");
  Value large = *tree->dictionary().find("n");
  tree.reset();
  EXPECT_EQ(list.description(), R"(("a string longer than fourteen bytes", (1, 2.5, "x")))");
  // The number is above the signed 64-bit range, yet its twenty digits must come back unchanged
  // through the decimal form.
  EXPECT_EQ(large.decimal().text(), "12345678901234567890");
  // The last reference may go on another thread.
  std::thread reader([kept = list.array()[0]] {
    EXPECT_EQ(kept.string(), "a string longer than fourteen bytes");
  });
  // The lambda owns a copy of the first element, so clearing list while the thread may still be
  // running must not disturb it.
  list = Value();
  large = Value();
  // Joined before the test returns, because destroying a std::thread that is still joinable ends
  // the program.
  reader.join();
}

TEST(TarnJsonParser, ALargeObjectWithARepeatedKeyKeepsTheLaterValueInTheFirstPlace) {
  std::string text = "{";
  // The finished text holds 15 members: 0 to 11, number 3 again, and k twice. The two repeats
  // leave 13, with number 3 still at index 3 and k at index 12, behind the first twelve.
  for (int i = 0; i < 12; ++i)
    text += "\"member number " + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("member number 3":"later","k":1,"k":2})";
  std::optional<Value> value = JSONValue(text);
  ASSERT_TRUE(value);
  const Dictionary& members = value->dictionary();
  ASSERT_EQ(members.size(), 13u);
  EXPECT_EQ(members.members()[3].key.string(), "member number 3");
  EXPECT_EQ(members.members()[3].value.string(), "later");
  EXPECT_EQ(members.members()[12].key.string(), "k");
  EXPECT_EQ(members.find("k")->unsignedInteger(), 2u);
  EXPECT_EQ(members.find("member number 11")->unsignedInteger(), 11u);
}

TEST(TarnJsonParser, AnOuterArrayIsChargedToTheBudgetItIsReadUnderUntilItGoes) {
  // The outer array takes its elements' stack over as its own block: the budget counts that
  // block as long as the tree holds it, and nothing once the tree is gone.
  std::string text = "[";
  for (int at = 0; at < 100000; ++at)
    text += (at ? ",\"" : "\"") + std::string("a string long enough for the heap #") +
            std::to_string(at) + "\"";
  text += "]";
  MemoryBudget budget(size_t(1) << 30);
  std::optional<Value> tree;
  {
    MemoryBudget::Scope scope(budget);
    tree = JSONValue(text);
  }
  ASSERT_TRUE(tree);
  EXPECT_GE(budget.charged(), 100000 * sizeof(Value)) << "the elements' block";
  Value kept = tree->array()[99999];
  tree.reset();
  EXPECT_GT(budget.charged(), 0u) << "a part of the tree keeps its memory";
  kept = Value();
  EXPECT_EQ(budget.charged(), 0u);

  MemoryBudget small(100000 * sizeof(Value));
  MemoryBudget::Scope scope(small);
  TarnJsonParser parser;
  EXPECT_FALSE(parser.objectWithData(text));
  EXPECT_EQ(parser.memoryBoundPassed(), small.limit());
  EXPECT_EQ(small.charged(), 0u) << "all given back";
}

TEST(TarnJsonParser, LookupsInALargeObjectMakeItsIndexOnceFromAnyThread) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i)
    text += (i ? ",\"" : "\"") + std::string(i % 2 ? "a key longer than fourteen bytes " : "k") +
            std::to_string(i) + "\":" + std::to_string(i);
  std::optional<Value> tree = JSONValue(text + "}");
  ASSERT_TRUE(tree);
  const Dictionary& members = tree->dictionary();
  // Made by whichever lookup comes first; the others look the members up one by one meanwhile.
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 8; ++reader)
    readers.emplace_back([&members, reader] {
      for (int i = 0; i < 300; ++i) {
        int at = (i * 7 + reader * 31) % 300;
        std::string key = (at % 2 ? "a key longer than fourteen bytes " : "k") + std::to_string(at);
        const Value* found = members.find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->unsignedInteger(), uint64_t(at)) << key;
        EXPECT_EQ(members.find(Value::string(key)), found) << key;
      }
      EXPECT_EQ(members.find("k1"), nullptr);
      EXPECT_EQ(members.find(Value::unsignedInteger(2)), nullptr);
    });
  for (std::thread& reader : readers) reader.join();
}

// `depth` arrays, one in the other, around `inner`.
std::string nested(int depth, std::string_view inner = "") {
  // nested(2, "1") gives [[1]]. An empty inner text leaves the innermost array empty. The depth
  // must not be negative, since it becomes a string length.
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A row gives a description or an error; the nested(32) row gives neither and only has to be read.
// With nested(33) it fixes the default depth limit: 32 levels pass, 33 fail. A bare 42 at the end
// of the text could still have more digits, so it counts as unfinished, while the space in "42 "
// completes it and lets the misplaced token be named.
TEST(TarnJsonParser, ValuesAndErrorTexts) {
  struct Case {
    // Absent input and empty input are separate cases with separate errors, hence the optional.
    std::optional<std::string> input;
    const char* description;  // of the value read, or nullptr
    const char* error;        // when nothing is read
  } cases[] = {
      {"[]", "()", nullptr},
      {"{}", "{}", nullptr},
      {" [true,false,null] ", "(true, false, 'msng')", nullptr},
      {R"({"a":1,"b":2,"a":3})", "{a = 3; b = 2;}", nullptr},
      {R"({"x":{"y":[1,{"z":"deep"}]},"w":{"y":2}})",
       R"({x = {y = (1, {z = "deep";});}; w = {y = 2;};})", nullptr},
      {nested(32), nullptr, nullptr},
      {std::nullopt, nullptr, "Input was 'nil'"},
      {"", nullptr, "Unexpected end of input"},
      {" \n\t", nullptr, "Unexpected end of input"},
      {"[1,2", nullptr, "Unexpected end of input"},
      {"42", nullptr, "Unexpected end of input"},
      {"42 ", nullptr, "Token 'number' not expected before outer-most array or object"},
      {"[1] [2]", nullptr, "Token 'start of array' not expected after outer-most array or object"},
      {nested(33), nullptr, "Input depth exceeds max depth"},
      {"[01]", nullptr, "Leading zero is illegal in number"},
      // A token cut off by the end of the text counts as there, not as nothing.
      {"[1]2", nullptr, "Token 'number' not expected after outer-most array or object"},
      {"[1]-", nullptr, "Token 'number' not expected after outer-most array or object"},
      {"[]tr", nullptr, "Token 'boolean' not expected after outer-most array or object"},
      {"{} nul", nullptr, "Token 'null' not expected after outer-most array or object"},
      {"[]\"abc", nullptr, "Token 'string' not expected after outer-most array or object"},
      {"[1] \n", "(1)", nullptr},
  };
  for (const Case& c : cases) {
    // A new parser for each row: an error stays set after a later success, so a shared one would
    // fail the check that no error is left.
    TarnJsonParser parser;
    std::optional<Value> value = parser.objectWithString(c.input);
    std::string name = c.input ? *c.input : "(absent)";
    if (c.error) {
      EXPECT_FALSE(value) << name;
      EXPECT_EQ(parser.error(), c.error) << name;
    } else {
      // Stops before value is dereferenced and puts the parser's own error text into the failure
      // message.
      ASSERT_TRUE(value) << name << ": " << parser.error().value_or("");
      if (c.description) {
        EXPECT_EQ(value->description(), c.description) << name;
      }
      EXPECT_FALSE(parser.error()) << name;
    }
  }
}

// The kind follows from how the number is written: 1 is unsigned, -1 is signed because of its
// minus, and 1.5 is a decimal, stored as 15 with exponent -1.
TEST(TarnJsonParser, NumbersKeepTheirKinds) {
  std::optional<Value> value = TarnJsonParser().objectWithString("[1,-1,1.5]");
  ASSERT_TRUE(value);
  const Array& numbers = value->array();
  EXPECT_EQ(numbers[0].numberKind(), NumberKind::UnsignedInteger);
  EXPECT_EQ(numbers[1].numberKind(), NumberKind::SignedInteger);
  EXPECT_EQ(numbers[1].signedInteger(), -1);
  EXPECT_EQ(numbers[2].numberKind(), NumberKind::Decimal);
  EXPECT_EQ(numbers[2].decimal(), Decimal::fromParts(15, -1, false));
}

TEST(TarnJsonParser, AReusedFrontKeepsItsEarlierErrorAfterASuccess) {
  TarnJsonParser parser;
  EXPECT_FALSE(parser.objectWithString("[1,"));
  EXPECT_EQ(parser.error(), "Unexpected end of input");
  EXPECT_TRUE(parser.objectWithString("[1]"));
  EXPECT_EQ(parser.error(), "Unexpected end of input");
  EXPECT_FALSE(parser.objectWithString("{]"));
  EXPECT_EQ(parser.error(), "Token 'end of array' not expected at beginning of object");
  parser.setError("set by the caller");
  EXPECT_TRUE(parser.objectWithString("[1]"));
  EXPECT_EQ(parser.error(), "set by the caller");
  parser.setError(std::nullopt);
  EXPECT_EQ(parser.error(), std::nullopt);
}

TEST(TarnJsonParser, TheErrorObjectCarriesTheErrorText) {
  TarnJsonParser parser;
  TarnJsonError error;
  EXPECT_FALSE(parser.objectWithStringError("[", &error));
  EXPECT_EQ(error.domain, TarnJsonParser::errorDomain);
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(error.localizedDescription, "Unexpected end of input");
  // Given recognizable contents, so that a success writing to the caller's error object would
  // show.
  TarnJsonError untouched{"d", 7, "x"};
  EXPECT_TRUE(parser.objectWithStringError("[]", &untouched));
  EXPECT_EQ(untouched.code, 7);
  // A null error pointer is allowed; the failure is then told by the empty result alone.
  EXPECT_FALSE(parser.objectWithStringError("[", nullptr));
}

// Three failing calls must leave three lines in call order and the successful one none. An extra
// line would fail ElementsAre.
TEST(JSONValue, LogsAFailureAndNothingElse) {
  ScopedLogCapture capture;
  EXPECT_TRUE(JSONValue("[1]"));
  EXPECT_FALSE(JSONValue("[1,2"));
  EXPECT_FALSE(JSONValue(std::nullopt));
  EXPECT_FALSE(JSONValue(nested(33)));
  EXPECT_THAT(capture.lines(),
              ElementsAre("-JSONValue failed. Error is: Unexpected end of input",
                          "-JSONValue failed. Error is: Input was 'nil'",
                          "-JSONValue failed. Error is: Input depth exceeds max depth"));
}

bool wellFormedUTF8(std::string_view text) {
  TarnJsonUTF8Stream stream;
  stream.appendData(text);
  return stream.stringWithRange(0, text.size()).has_value();
}

// An object of `size` members whose keys are long (on the heap), the last key repeating the one
// at `repeated` (none when it is the last).
std::string longKeyObject(int size, int repeated) {
  std::string text = "{";
  for (int at = 0; at < size; ++at)
    text += (at ? ",\"" : "\"") + std::string("a long key, on the heap, number ") +
            std::to_string(at == size - 1 ? repeated : at) + "\":" + std::to_string(at);
  return text + "}";
}

// The container's text without its closing bracket, for a text that goes on inside it.
std::string unclosed(const std::string& container) {
  return container.substr(0, container.size() - 1);
}

// An outer-most array of `count` elements of every kind (long strings on the heap, containers,
// numbers), long enough that the reader's stack of its elements grows many times.
std::string longArray(int count) {
  std::string text = "[";
  for (int at = 0; at < count; ++at)
    text += (at ? "," : "") + std::string(R"("a string long enough for the heap #)") +
            std::to_string(at) + "\",{\"k\":[" + std::to_string(at) + ",-0.5]},[],true";
  return text + "]";
}

TEST(DocumentReading, AReadStoppedByItsMemoryBoundAtAnyStepGivesAllBack) {
  // Under bounds that grow in small steps the read is stopped at each kind of step that takes
  // memory (the arena's chunks, the stacks' growth, the key index, the outer array's adoption of
  // its stack), with heap values on the stacks; a sanitizer build sees anything lost or freed
  // twice.
  const std::string texts[] = {
      longArray(3000),
      "{\"a\":" + longArray(2000) + ",\"b\":" + longKeyObject(600, 599) +
          ",\"c\":[123456789012345678901234567890,-1.25e-300]}",
  };
  for (const std::string& text : texts) {
    const std::optional<Value> unbounded = JSONValue(text);
    ASSERT_TRUE(unbounded);
    size_t stopped = 0;
    for (size_t limit = 256;; limit += limit / 16) {
      MemoryBudget budget(limit);
      std::optional<Value> read;
      {
        MemoryBudget::Scope scope(budget);
        TarnJsonParser parser;
        read = parser.objectWithData(text);
        EXPECT_EQ(read.has_value(), !parser.memoryBoundPassed()) << limit;
      }
      if (read) {
        EXPECT_TRUE(*read == *unbounded) << limit;
        read.reset();
        EXPECT_EQ(budget.charged(), 0u) << limit;
        break;
      }
      ++stopped;
      EXPECT_EQ(budget.charged(), 0u) << "stopped under " << limit;
    }
    EXPECT_GT(stopped, 50u) << text.substr(0, 20);
  }
}

TEST(DocumentReading, AgreesWithTheStreamParserOnEveryText) {
  struct Case {
    std::string text;
    size_t maxDepth = 32;
  };
  const std::string longKey(40, 'k');
  const std::vector<Case> cases = {
      // Accepted: every kind of value in both containers, whitespace everywhere it may stand.
      {R"({"a":[1,-2,3.25,-0.5e-3,1E+2,true,false,null,"s",{},[]],"b":{"c":{"d":[[]]}}})"},
      {" \t\r\n[ 1 , \"two\" , { \"k\" : null } ] \n"},
      {R"({"a":1,"b":2,"a":3})"},  // a repeated key: the later value in the earlier place
      {R"({"k":{"long key, on the heap":"long value, on the heap","long key, on the heap":[1]},)"
       R"("l":[{"long key, on the heap":"once","long key, on the heap":"twice, at length"}]})"},
      {R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9,"1":10})"},  // indexed
      {"{\"" + longKey + "\":\"" + longKey + "\",\"" + longKey + "\":[]}"},
      {R"(["esc\"aped\\ \u00e9\ud83d\ude00\n", )"
       "\"caf\xC3\xA9\", \"\xE6\x97\xA5\xE6\x9C\xAC\"]"},
      {"[12345678901234567890, -9223372036854775808, 18446744073709551615, 1e400, 0.1e-400]"},
      {"[0, -0, 0.0, 1.5e9999999999]"},
      {nested(32)},
      {nested(3, "1"), 3},
      {"{}"},
      {"[]"},
      // Refused: structure, trailing text, depth, and faults inside tokens.
      {""},
      {"  "},
      {"1"},
      {"\"a\""},
      {"[1,]"},
      {"[,1]"},
      {"[1 2]"},
      {"{\"a\" 1}"},
      {"{\"a\":}"},
      {"{\"a\":1,}"},
      {"{1:1}"},
      {"{\"a\":1]"},
      {"[1}"},
      {"[1]]"},
      {"[1] [2]"},
      {"[1]2"},
      {"[1] x"},
      {"[tru]"},
      {"[nul"},
      {"[01]"},
      {"[1.]"},
      {"[-]"},
      {"[1e]"},
      {"[+1]"},
      {"[\"a\x01\"]"},
      {"[\"\\x\"]"},
      {"[\"\\ud800\"]"},
      {"[\"\xC3\"]"},
      {"[\"\xED\xA0\x80\"]"},
      {"[\"unclosed"},
      {"{\"a\":[1,{\"b\":"},
      {nested(33)},
      {nested(4, "1"), 3},
      {"[]", 0},
      // Each place of the grammar refusing a token, a fault inside one, or the text's end.
      {"{,}"},
      {"{\"a\"}"},
      {"{\"a\" :]"},
      {"{\"a\":1 \"b\":2}"},
      {"{\"a\":1,]"},
      {"{\"a\":1, \"b\\q\":1}"},
      {"{\"a\\u12\"}"},
      {"{\"a\":tx}"},
      {"{\"a\":[1,]}"},
      {"[1,\"ab\\x\"]"},
      {"  [1,\n @]"},
      {"[\"\\ud834\\u0041\"]"},
      {"[\"\\ud834x\"]"},
      {"[\"\\udc00\"]"},
      {"[-a]"},
      {"[ttrue]"},
      {"[\"\x80\"]"},
      {"\xEF\xBB\xBF[1]"},
      {std::string("[1,\0]", 5)},
      {"{"},
      {"{\"a\""},
      {"{\"a\":"},
      {"[1,2"},
      {"[\"a\\"},
      // After the document: a token, a fault inside one, one cut off by the text's end.
      {"[1]+"},
      {"[1] @"},
      {"[] \"a\\x\""},
      {"[1]\n tr"},
      {"{}\"abc"},
      {"{} , "},
      {"[]]"},
      {"{\"a\":" + nested(32) + "}"},
      // Repeated keys after objects of the same size and shape, or of another shape.
      {R"([{"a":1,"b":2,"c":3,"d":4,"e":5},{"a":6,"b":7,"c":8,"d":9,"e":0}])"},
      {R"([{"a":1,"b":2,"c":3,"d":4,"e":5},{"a":1,"b":2,"c":3,"d":4,"a":5}])"},
      {R"([{"a":1,"b":2,"c":3,"d":4,"e":5},{"e":1,"d":2,"c":3,"b":4,"a":5},{"a":0,"a":1}])"},
      {R"([{"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9},)"
       R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9},)"
       R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"8":9},)"
       R"({"9":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"1":9}])"},
      {"[" + longKeyObject(37, 0) + "," + longKeyObject(5, 0) + "," + longKeyObject(37, 36) + "," +
       longKeyObject(5, 4) + "]"},
      // An outer-most array that takes its elements' stack over, and one refused after it.
      {longArray(20000)},
      {longArray(20000) + " x"},
      {"[" + longArray(3) + "]"},
      // Inner containers that grow both stacks; refused deep inside them, with heap values on
      // both, and past the depth limit: what the stacks hold goes with the read.
      {"{\"a\":" + longArray(2000) + ",\"b\":" + longKeyObject(600, 599) + "}"},
      {"{\"a\":" + unclosed(longArray(2000)) + ",{\"" + longKey +
       "\":123456789012345678901234567890,\"x\":tx}]}"},
      {"[" + unclosed(longKeyObject(600, 599)) + ",\"" + longKey + "\":\"\\q\"}]"},
      {unclosed(longArray(300)) + "," + nested(40) + "]"},
  };
  for (const Case& test : cases) {
    std::optional<Value> read;
    detail::ReadingFault fault;
    {
      ValueArena arena(test.text.size());
      read = detail::readDocument(test.text, arena, test.maxDepth, fault);
    }
    StreamParserRead streamed = readByStreamParser(test.text, {.maxDepth = test.maxDepth});
    // A text known to be well-formed UTF-8 reads the same when its strings are not checked.
    if (wellFormedUTF8(test.text)) {
      TarnJsonParser parser;
      parser.setMaxDepth(test.maxDepth);
      std::optional<Value> checked = parser.objectWithCheckedUTF8(test.text);
      EXPECT_EQ(checked.has_value(), streamed.value.has_value()) << test.text;
      if (checked && streamed.value) {
        EXPECT_TRUE(*checked == *streamed.value) << test.text;
      } else if (!checked) {
        EXPECT_EQ(parser.error(), streamed.error) << test.text;
        EXPECT_EQ(parser.errorOffset(), streamed.offset) << test.text;
      }
    }
    std::optional<Value>& expected = streamed.value;
    ASSERT_EQ(read.has_value(), expected.has_value()) << test.text;
    if (!read) {
      EXPECT_EQ(fault.error, streamed.error) << test.text;
      EXPECT_EQ(fault.offset, streamed.offset) << test.text;
      continue;
    }
    EXPECT_TRUE(*read == *expected) << test.text << " read as " << read->description();
    // The arena goes with the last Value from it, here a part of the tree (a sanitizer build sees
    // a count that is off as a use after free or a leak).
    Value part = *read;
    if (read->isArray() && !read->array().empty()) part = read->array().elements().back();
    if (read->isDictionary() && !read->dictionary().members().empty())
      part = read->dictionary().members().back().value;
    read.reset();
    expected.reset();
    EXPECT_FALSE(part.description().empty()) << test.text;
  }
}

// Looks in the folder named by TARN_CORPUS, or in the built-in default when that is unset, and
// returns nothing when the file cannot be opened. A variable that is set but blank is still used
// and gives a path from the root.
std::optional<std::string> corpusDocument(const std::string& name) {
  const char* folder = std::getenv("TARN_CORPUS");
  // Binary mode keeps line endings as they are, so the text has the same bytes as the file.
  std::ifstream file(std::string(folder ? folder : TARN_DEFAULT_CORPUS) + "/" + name + ".json",
                     std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Compares the trees from before and after writing, not the written text with the file, so spacing
// may differ while members and numbers may not.
TEST(RoundTrip, CorpusDocumentsKeepMemberOrderAndEveryDigit) {
  ScopedLogCapture capture;  // every null written logs its line
  for (const char* name : {"canada", "citm_catalog", "twitter"}) {
    std::optional<std::string> text = corpusDocument(name);
    ASSERT_TRUE(text) << name << ".json not found in the corpus folder (TARN_CORPUS overrides)";
    std::optional<Value> read = JSONValue(*text);
    ASSERT_TRUE(read) << name;
    std::optional<std::string> written = JSONRepresentation(*read);
    ASSERT_TRUE(written) << name;
    std::optional<Value> readAgain = JSONValue(*written);
    ASSERT_TRUE(readAgain) << name;
    EXPECT_TRUE(*read == *readAgain) << name;
  }
}

TEST(DocumentReading, ReadsTheCorpusAsTheStreamParserDoes) {
  for (const char* name : {"canada", "citm_catalog", "twitter"}) {
    std::optional<std::string> text = corpusDocument(name);
    ASSERT_TRUE(text) << name << ".json not found in the corpus folder (TARN_CORPUS overrides)";
    ValueArena arena(text->size());
    detail::ReadingFault fault;
    std::optional<Value> read = detail::readDocument(*text, arena, 32, fault);
    ASSERT_TRUE(read) << name << ": " << fault.error;
    EXPECT_TRUE(*read == *readByStreamParser(*text).value) << name;
    std::optional<Value> checked = TarnJsonParser().objectWithCheckedUTF8(*text);
    ASSERT_TRUE(checked) << name;
    EXPECT_TRUE(*read == *checked) << name;
  }
}

}  // namespace
}  // namespace tarn
