/*
 * Checks Value with its own builders, ValueArena building the same trees, and Decimal turning
 * number text and parts into doubles, integers and text. The arena tests build inside a block, let
 * the arena die and then read what was kept, so they test ownership as well as contents; one lets
 * several threads drop the references. The conversions of Decimal are held against to_chars and
 * strtod, with fixed random seeds so that a failure can be repeated. str and sampleTree supply
 * values that the tests share.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "values/Lexical.h"
#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn {
namespace {

Value str(std::string_view text) { return Value::string(text); }

TEST(Value, StringsKeepEveryByteAcrossTheInlineLimit) {
  for (size_t length : {size_t(0), size_t(1), size_t(13), size_t(14), size_t(15), size_t(100)}) {
    std::string text(length, 'x');
    // A zero byte in front would make the text look empty to anything that treats it as a C
    // string.
    if (length > 0) text[0] = '\0';  // U+0000 is allowed
    Value value = str(text);
    EXPECT_TRUE(value.isString());
    EXPECT_EQ(value.string(), text) << "length " << length;
    Value copy = value;
    value = Value();
    EXPECT_EQ(copy.string(), text) << "a copy outlives the original, length " << length;
  }
}

TEST(Value, ShortStringsKeepEveryByteInItsPlace) {
  // Goes one past the limit so that the longest inline string and the shortest longer one are both
  // read back.
  for (size_t length = 0; length <= Value::maxInlineStringLength + 1; ++length) {
    std::string text;
    for (size_t at = 0; at < length; ++at) text += char('a' + at);
    EXPECT_EQ(str(text).string(), text) << "length " << length;
  }
}

TEST(Value, KindsAndNumberKinds) {
  struct Case {
    Value value;
    ValueKind kind;
  } cases[] = {
      {Value(), ValueKind::Null},
      {str("a"), ValueKind::String},
      {Value::signedInteger(-1), ValueKind::Number},
      {Value::decimal(Decimal::fromText("1.5").value()), ValueKind::Number},
      {Value::sharedTrue(), ValueKind::BooleanValue},
      {Value::typeValue(missingValueCode), ValueKind::TypeValue},
      {Value::array({}), ValueKind::Array},
      {Value::dictionary({}), ValueKind::Dictionary},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.kind(), c.kind) << c.value.description();

  EXPECT_EQ(Value::signedInteger(INT64_MIN).numberKind(), NumberKind::SignedInteger);
  EXPECT_EQ(Value::signedInteger(INT64_MIN).signedInteger(), INT64_MIN);
  EXPECT_EQ(Value::unsignedInteger(UINT64_MAX).unsignedInteger(), UINT64_MAX);
  EXPECT_EQ(Value::real(-0.0).numberKind(), NumberKind::Real);
  // -0.0 compares equal to 0.0, so the sign bit has to be read directly.
  EXPECT_TRUE(std::signbit(Value::real(-0.0).real()));
  EXPECT_EQ(Value::boolean(true).numberKind(), NumberKind::Boolean);
  EXPECT_TRUE(Value::boolean(true).boolean());
  EXPECT_EQ(Value::decimal(15, -1, false).numberKind(), NumberKind::Decimal);
  // The four bytes are the ASCII codes of msng, first letter highest: 6D, 73, 6E, 67.
  EXPECT_EQ(missingValueCode, 0x6D736E67u);
}

TEST(Value, BooleanValueTruthIsIdentityWithTheSharedTrueInstance) {
  EXPECT_TRUE(Value::sharedTrue().isSharedTrue());
  EXPECT_FALSE(Value::sharedFalse().isSharedTrue());
  EXPECT_EQ(Value::sharedTrue(), Value::booleanValue(true));
  Value unshared = Value::unsharedBooleanValue();
  EXPECT_TRUE(unshared.isBooleanValue());
  EXPECT_FALSE(unshared.isSharedTrue());
  // Two unshared instances differ from each other as well, so equality between such values goes by
  // instance and not by truth.
  EXPECT_NE(unshared, Value::unsharedBooleanValue());
}

TEST(Value, ContainersBuildFromEmptySpansWithoutData) {
  // An empty vector has no data pointer; building from it must not hand that to memcpy.
  std::vector<Value> noElements;
  std::vector<Member> noMembers;
  EXPECT_TRUE(Value::array(noElements).array().empty());
  EXPECT_TRUE(Value::dictionary(noMembers).dictionary().empty());
}

TEST(Dictionary, KeepsInsertionOrderAndALaterValueReplacesInPlace) {
  for (int size : {3, 8, 9, 40, 300}) {
    std::vector<Member> members;
    // Keys go in from the highest down, so insertion order differs from numeric order: size 3
    // gives 2, 1, 0.
    for (int i = size - 1; i >= 0; --i)
      members.push_back({str("key number " + std::to_string(i)), Value::signedInteger(i)});
    // Repeats a key that is already there. The size stays the same and the new value takes the old
    // place: for size 3 that is place 1.
    members.push_back({str("key number 1"), str("later")});
    Value dictionary = Value::dictionary(members);

    const Dictionary& d = dictionary.dictionary();
    ASSERT_EQ(d.size(), size_t(size)) << size;
    for (int i = 0; i < size; ++i) {
      int expectedKey = size - 1 - i;
      EXPECT_EQ(d.members()[i].key.string(), "key number " + std::to_string(expectedKey));
      const Value* found = d.find("key number " + std::to_string(expectedKey));
      ASSERT_NE(found, nullptr) << size << " " << expectedKey;
      if (expectedKey == 1)
        EXPECT_EQ(found->string(), "later");
      else
        EXPECT_EQ(found->signedInteger(), expectedKey);
    }
    EXPECT_EQ(d.find("absent"), nullptr);
    EXPECT_EQ(d.find(Value::signedInteger(1)), nullptr);
  }
}

TEST(Dictionary, LargeDictionariesFindEveryKey) {
  // The index's slots widen once a member's place no longer fits in 16 bits.
  for (int size : {32767, 32768, 40000}) {
    std::vector<Member> members;
    for (int i = 0; i < size; ++i)
      members.push_back({str("k" + std::to_string(i)), Value::signedInteger(i)});
    // One member more than the expected size, as k7 is repeated; its new value must be found by
    // key, with the key still at place 7.
    members.push_back({str("k7"), str("later")});
    Value dictionary = Value::dictionary(members);
    const Dictionary& d = dictionary.dictionary();
    ASSERT_EQ(d.size(), size_t(size)) << size;
    // The stride samples the keys to keep the test short. It steps over 7, whose value is a string
    // by now, and does not reach the last key, which gets its own check: for 32767 the last
    // sampled key is 31904.
    for (int i = 0; i < size; i += 997)
      ASSERT_EQ(d.find("k" + std::to_string(i))->signedInteger(), i) << size << " " << i;
    EXPECT_EQ(d.find("k" + std::to_string(size - 1))->signedInteger(), size - 1) << size;
    EXPECT_EQ(d.find("k7")->string(), "later") << size;
    EXPECT_EQ(d.members()[7].key.string(), "k7") << size;
    EXPECT_EQ(d.find("absent"), nullptr) << size;
  }
}

TEST(Dictionary, KeysNeedNotBeStrings) {
  Value dictionary = Value::dictionary({{Value::typeValue(fourCharCode("pnam")), str("Ann")}});
  const Value* found = dictionary.dictionary().find(Value::typeValue(fourCharCode("pnam")));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->string(), "Ann");
}

TEST(Value, EqualityIsTheSameTree) {
  Value a = Value::dictionary({{str("a"), Value::array({Value::unsignedInteger(1), str("x")})},
                               {str("b"), Value::typeValue(missingValueCode)}});
  Value b = Value::dictionary({{str("a"), Value::array({Value::unsignedInteger(1), str("x")})},
                               {str("b"), Value::typeValue(missingValueCode)}});
  Value reordered =
      Value::dictionary({{str("b"), Value::typeValue(missingValueCode)},
                         {str("a"), Value::array({Value::unsignedInteger(1), str("x")})}});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, reordered);
  EXPECT_NE(Value::unsignedInteger(1), Value::signedInteger(1));
  // 1.5 and 1.50 are the same number, but 15 with exponent -1 and 150 with exponent -2 are
  // different parts, and equality compares the parts.
  EXPECT_NE(Value::decimal(15, -1, false), Value::decimal(150, -2, false));
  EXPECT_EQ(str(std::string(40, 'y')), str(std::string(40, 'y')));
}

TEST(Value, DescriptionIsOneReadableLine) {
  Value value = Value::dictionary(
      {{str("name"), str("Ann")},
       {str("first name"), Value::array({Value::unsignedInteger(1), Value::real(1.5), Value()})},
       {str("t"), Value::sharedTrue()},
       {str("m"), Value::typeValue(missingValueCode)}});
  EXPECT_EQ(value.description(),
            R"({name = "Ann"; "first name" = (1, 1.5, <null>); t = true; m = 'msng';})");
  // A string by itself is given raw, with its line break; inside a container it is quoted, and its
  // quotation marks and line breaks are escaped.
  EXPECT_EQ(str("just text").description(), "just text");
  EXPECT_EQ(str("line\nbreak").description(), "line\nbreak");
  EXPECT_EQ(Value::array({str("a\"b\n")}).description(), R"(("a\"b\n"))");
  EXPECT_EQ(Value::array({}).className(), "Array");
  EXPECT_EQ(Value::signedInteger(3).className(), "Number");
}

// Overrides just the two texts. proxyForJson is inherited, and its result converts to false, which
// the test below relies on.
class Date : public OtherObject {
 public:
  std::string className() const override { return "Date"; }
  std::string description() const override { return "date \"today\""; }
};

TEST(Value, OtherObjectsSayWhatTheyAre) {
  Value date = Value::other(new Date);
  EXPECT_EQ(date.kind(), ValueKind::Other);
  EXPECT_EQ(date.className(), "Date");
  EXPECT_EQ(Value::array({date}).description(), "(date \"today\")");
  EXPECT_FALSE(date.other().proxyForJson());
}

// The same tree, by the arena or by Value's own builders.
Value sampleTree(ValueArena* arena) {
  // A null arena selects Value's builders, so the two trees come from one list of contents and
  // differ just in who builds them.
  auto string = [&](std::string_view text) { return arena ? arena->string(text) : str(text); };
  std::vector<Value> elements{string("short"), string(std::string(40, 'e')),
                              Value::decimal(15, -1, false), Value::sharedTrue()};
  Value array = arena ? arena->array(elements) : Value::array(elements);
  // Fourteen members go in and thirteen come out: twelve numbered keys, list, and a repeat of
  // number 3, whose new value takes place 3.
  std::vector<Member> members;
  for (int i = 0; i < 12; ++i)
    members.push_back(
        {string("a key of some length " + std::to_string(i)), string(std::to_string(i))});
  members.push_back({string("list"), array});
  members.push_back({string("a key of some length 3"), string("later, longer than 14 bytes")});
  return arena ? arena->dictionary(members) : Value::dictionary(members);
}

TEST(ValueArena, BuildsTheSameTreesAsValue) {
  Value expected = sampleTree(nullptr);
  ValueArena arena;
  Value tree = sampleTree(&arena);
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(tree.description(), expected.description());
  const Dictionary& members = tree.dictionary();
  ASSERT_EQ(members.size(), 13u);
  EXPECT_EQ(members.find("a key of some length 3")->string(), "later, longer than 14 bytes");
  EXPECT_EQ(members.members()[3].key.string(), "a key of some length 3");
  EXPECT_EQ(members.find("list")->array()[1].string(), std::string(40, 'e'));

  // With the digit after the point the number has 21 digits, more than a 64-bit mantissa holds, so
  // it cannot be kept as such a mantissa and an exponent.
  std::optional<Value> large = arena.decimal("-12345678901234567890.5");
  ASSERT_TRUE(large);
  EXPECT_EQ(large->decimal().text(), "-12345678901234567890.5");
  EXPECT_EQ(arena.decimal("-.5")->decimal().text(), "-0.5");
  EXPECT_FALSE(arena.decimal("1.5x"));
  EXPECT_TRUE(arena.array({}).array().empty());
  EXPECT_TRUE(arena.dictionary({}).dictionary().empty());
}

TEST(ValueArena, APartOfTheTreeOutlivesTheTreeAndTheArena) {
  Value element, key, decimalValue;
  std::optional<Decimal> decimal;
  {
    ValueArena arena;
    Value tree = sampleTree(&arena);
    element = tree.dictionary().find("list")->array()[1];
    key = tree.dictionary().members()[0].key;
    decimalValue = *arena.decimal("123456789012345678901234");
    decimal = decimalValue.decimal();
  }
  EXPECT_EQ(element.string(), std::string(40, 'e'));
  EXPECT_EQ(key.string(), "a key of some length 0");
  // The Decimal was copied out of this Value, and must still hold its 24 digits once the Value is
  // gone.
  decimalValue = Value();
  EXPECT_EQ(decimal->text(), "123456789012345678901234");
}

TEST(ValueArena, AContainerOfValuesFromElsewhereHoldsThemItself) {
  Value outside = str(std::string(30, 'o'));
  Value list, dictionary;
  {
    ValueArena arena;
    std::vector<Value> elements{outside, arena.string(std::string(20, 'i'))};
    list = arena.array(elements);
    std::vector<Member> members{{arena.string("key"), outside}};
    dictionary = arena.dictionary(members);
  }
  // Drops this test's own reference, so the text read below is kept alive by the two containers
  // alone.
  outside = Value();
  EXPECT_EQ(list.array()[0].string(), std::string(30, 'o'));
  EXPECT_EQ(list.array()[1].string(), std::string(20, 'i'));
  EXPECT_EQ(dictionary.dictionary().find("key")->string(), std::string(30, 'o'));
}

TEST(ValueArena, EmptyContainersAreSharedAndCountedByNobody) {
  Value kept;
  {
    ValueArena arena;
    std::vector<Value> none;
    std::vector<Member> noMembers;
    EXPECT_EQ(arena.array(none), Value::array({}));
    EXPECT_EQ(arena.dictionary(noMembers), Value::dictionary({}));
    // Empty containers inside arena containers, also under a repeated key.
    std::vector<Member> members;
    for (int i = 0; i < 10; ++i)
      members.push_back({arena.string("member number " + std::to_string(i)), arena.array(none)});
    // The repeat replaces an empty array by an empty dictionary, so a shared empty container is
    // let go while the dictionary is being built.
    members.push_back({arena.string("member number 3"), arena.dictionary(noMembers)});
    std::vector<Value> elements{arena.dictionary(members), arena.array(none)};
    kept = arena.array(elements);
  }
  ASSERT_EQ(kept.array().size(), 2u);
  const Dictionary& members = kept.array()[0].dictionary();
  EXPECT_TRUE(members.find("member number 3")->isDictionary());
  EXPECT_TRUE(members.find("member number 9")->array().empty());
  // The copy is made on this thread and captured by value, then read and destroyed on the other
  // one. The join comes before the last reset so that the two threads do not overlap there.
  std::thread other([copy = kept.array()[1]] { EXPECT_TRUE(copy.array().empty()); });
  other.join();
  kept = Value();
}

TEST(ValueArena, HoldsManyChunksAndBlocksLargerThanAChunk) {
  std::vector<Value> elements;
  Value tree;
  {
    ValueArena arena(100);
    // Around 529,000 bytes of text in all, in pieces of 23 to 27 bytes, and then one string of
    // 200,000 bytes by itself.
    for (int i = 0; i < 20000; ++i)
      elements.push_back(arena.string("string number " + std::to_string(i) + " of many"));
    elements.push_back(arena.string(std::string(200000, 'L')));
    tree = arena.array(elements);
  }
  ASSERT_EQ(tree.array().size(), 20001u);
  EXPECT_EQ(tree.array()[12345].string(), "string number 12345 of many");
  EXPECT_EQ(tree.array()[20000].string().size(), 200000u);
}

TEST(ValueArena, TheLastReferenceMayGoOnAnotherThread) {
  std::vector<Value> parts;
  {
    ValueArena arena;
    Value tree = sampleTree(&arena);
    for (const Member& member : tree.dictionary()) parts.push_back(member.value);
  }
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([copies = parts]() mutable {
      for (int round = 0; round < 1000; ++round) {
        // Copying and dropping the whole vector in each round makes four threads take and release
        // references to the same parts at once.
        std::vector<Value> more(copies);
        EXPECT_EQ(more[3].string(), "later, longer than 14 bytes");
      }
    });
  // Each reader has its own vector, copied on this thread before it started. Once this one is
  // cleared the readers alone hold the values, so unless all have finished already, the last to
  // finish lets them go.
  parts.clear();
  for (std::thread& reader : readers) reader.join();
}

// Words of every length up to three windows of sixteen bytes, whole and with each of their
// bytes replaced in turn: by a byte that no identifier holds, or by a digit, which only the first
// byte may not be.
TEST(Lexical, AnIdentifierIsALetterOrUnderscoreThenLettersDigitsAndUnderscores) {
  const std::string parts = "aZ_09bY";
  for (size_t length = 1; length <= 48; ++length) {
    std::string word;
    // The remainder runs over the first five characters, so a word of seven is aZ_09aZ, and a word
    // of any length starts with a letter.
    for (size_t i = 0; i < length; ++i) word += parts[i % (parts.size() - 2)];
    EXPECT_TRUE(isIdentifier(word)) << word;
    for (size_t at = 0; at < length; ++at) {
      // In ASCII, @ and [ stand just outside A to Z, ` and { just outside a to z, and / and : just
      // outside 0 to 9, where a range check that is off by one would let them in.
      for (char other : {' ', '-', '@', '[', '`', '{', '/', ':', '\x7F', '\xC3', '\0'}) {
        std::string changed = word;
        changed[at] = other;
        EXPECT_FALSE(isIdentifier(changed)) << length << " " << at << " " << int(other);
      }
      std::string digit = word;
      digit[at] = '7';
      EXPECT_EQ(isIdentifier(digit), at > 0) << digit;
    }
  }
  EXPECT_FALSE(isIdentifier(""));
}

TEST(Decimal, TextFromPartsReadsBackAsTheSameParts) {
  // The value is the mantissa times ten to the exponent. The texts all have a point or an
  // exponent, even 0e0, so none reads as a plain integer. Trailing zeros stay: 150 and -2 give
  // 1.50. Where an exponent is written, the point moves behind the first digit: 15 and 1 give
  // 1.5e2, and 15 and -20 give 1.5e-19.
  struct Case {
    uint64_t mantissa;
    int16_t exponent;
    bool negative;
    const char* text;
  } cases[] = {
      {15, -1, false, "1.5"},
      {150, -2, false, "1.50"},
      {5, -1, true, "-0.5"},
      {5, -2, false, "0.05"},
      {0, -1, true, "-0.0"},
      {0, 0, false, "0e0"},
      {2, 3, false, "2e3"},
      {15, 1, false, "1.5e2"},
      {1, 5, false, "1e5"},
      {1, -18, false, "0.000000000000000001"},
      {1, -19, false, "1e-19"},
      {15, -20, false, "1.5e-19"},
      {65613616999999977, -15, true, "-65.613616999999977"},
      {1, -32768, false, "1e-32768"},
      {999, 32767, false, "9.99e32769"},
      {18446744073709551615u, -19, false, "1.8446744073709551615"},
      {18446744073709551615u, -20, true, "-1.8446744073709551615e-1"},
      {12345678901234567, -17, false, "0.12345678901234567"},
      {12345678, -8, false, "0.12345678"},
      {123456789, -1, false, "12345678.9"},
  };
  for (const Case& c : cases) {
    Decimal decimal = Decimal::fromParts(c.mantissa, c.exponent, c.negative);
    EXPECT_EQ(decimal.text(), c.text);
    // Written in place over bytes left from earlier text, as the writer does.
    Decimal::TextBuffer room;
    // Old digits in the buffer make a place that was skipped, or an end that is one too far, show
    // up as a 7 in the text.
    room.fill('7');
    std::string_view inPlace(room.data(),
                             size_t(decimal.appendSmallText(room.data()) - room.data()));
    EXPECT_EQ(inPlace, c.text) << "in place";
  }
}

TEST(Decimal, AppendsTheDigitsOfAnyUnsignedInteger) {
  // The fixed values sit on both sides of 8 and 16 digits, where a conversion that works in groups
  // of eight would change its path.
  std::vector<uint64_t> values = {0,
                                  1,
                                  9,
                                  10,
                                  99999999,
                                  100000000,
                                  9999999999999999,
                                  10000000000000000,
                                  10000000000000001,
                                  UINT64_MAX};
  std::mt19937_64 random(8);
  for (int i = 0; i < 100000; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t value : values) {
    char digits[27];
    char expected[20];
    std::string_view written(digits, size_t(Decimal::appendDigits(digits, value) - digits));
    std::string_view reference(
        expected, size_t(std::to_chars(expected, expected + 20, value).ptr - expected));
    ASSERT_EQ(written, reference) << value;
  }
}

TEST(Decimal, FromTextKeepsEveryDigit) {
  struct Case {
    const char* input;
    const char* text;  // nullptr: not a number
  } cases[] = {
      {"12345678901234567890", "12345678901234567890"},
      {"-12345678901234567890.123456789", "-12345678901234567890.123456789"},
      {"-.1234567890123456789", "-0.1234567890123456789"},
      {"1e99999999999999999999999", "1e99999999999999999999999"},
      {"1E+05", "1E+05"},
      {"0", "0"},
      {"", nullptr},
      {"-", nullptr},
      {"01", nullptr},
      {"1.", nullptr},
      {"1e", nullptr},
      {"+1", nullptr},
      {"1.5x", nullptr},
      {".", nullptr},
  };
  for (const Case& c : cases) {
    // Accepted text comes back as written, even 1E+05; the one change among these rows is the zero
    // put before a leading point. A leading zero, a plus sign in front, or a point or e with no
    // digit after it is refused.
    std::optional<Decimal> decimal = Decimal::fromText(c.input);
    if (!c.text) {
      EXPECT_FALSE(decimal) << c.input;
      continue;
    }
    ASSERT_TRUE(decimal) << c.input;
    EXPECT_EQ(decimal->text(), c.text);
    EXPECT_EQ(Value::decimal(*decimal).decimal(), *decimal) << c.input;
  }
}

TEST(Decimal, ToDoubleIsCorrectlyRounded) {
  EXPECT_EQ(Decimal::fromParts(1, -1, false).toDouble(), 0.1);
  EXPECT_EQ(Decimal::fromParts(65613616999999977, -15, true).toDouble(), -65.613616999999977);
  EXPECT_EQ(Decimal::fromParts(17976931348623157, 292, false).toDouble(), 1.7976931348623157e308);
  // 2^53 + 1 lies halfway between 9007199254740992 and 9007199254740994, and a tie goes to the
  // even significand, here the lower one.
  EXPECT_EQ(Decimal::fromText("9007199254740993")->toDouble(), 9007199254740992.0);
  EXPECT_EQ(Decimal::fromText("1e400")->toDouble(), HUGE_VAL);
  EXPECT_EQ(Decimal::fromText("-1e400")->toDouble(), -HUGE_VAL);
  EXPECT_EQ(Decimal::fromText("1e-400")->toDouble(), 0.0);
  EXPECT_EQ(Decimal::fromText("123456789012345678901234567890e-400")->toDouble(), 0.0);
  EXPECT_TRUE(std::isnan(Decimal::notANumber().toDouble()));
}

// The mantissas and exponents where a fast conversion is most likely to round wrongly: around the
// 53 bits of a double's significand and the 64 bits of the mantissa, around the powers of ten that
// are exact (up to 1e22), around the ends of the range and among the subnormals; and random ones.
std::vector<Decimal> decimalsNearTheEdges() {
  std::mt19937_64 random(53);
  std::vector<uint64_t> mantissas;
  // Four windows of 64 numbers: from 2^53 - 32 to 2^53 + 31, down from the largest 64-bit number,
  // down from the largest of 19 digits, and 1 to 64.
  for (uint64_t offset = 0; offset < 64; ++offset) {
    mantissas.push_back((uint64_t(1) << 53) - 32 + offset);
    mantissas.push_back(UINT64_MAX - offset);
    mantissas.push_back(9'999'999'999'999'999'999u - offset);
    mantissas.push_back(1 + offset);
  }
  for (int i = 0; i < 512; ++i) {
    mantissas.push_back(random());
    mantissas.push_back(random() >> (random() % 64));
    // A significand of 53 bits and the half-way point after it, then shifted: ties and near-ties.
    uint64_t halfway = ((random() >> 11) | uint64_t(1) << 52) << 1 | 1;
    // The number has 54 bits, the last one being the half, so a shift of at most 10 still fits in
    // 64. With exponent 0 it is an exact tie between two doubles.
    mantissas.push_back(halfway << (random() % 11));
  }
  std::vector<int> exponents;
  for (int offset = -4; offset <= 4; ++offset)
    for (int around : {0, 22, -22, 308, -308, -324, -343, 290, -290})
      exponents.push_back(around + offset);
  std::vector<Decimal> decimals;
  // 1,792 mantissas (4 x 64 and 3 x 512) times 81 exponents make 145,152 numbers, and the 60,000
  // random ones below bring the total to 205,152. The test that uses them requires more than
  // 200,000, so shortening a list here can make it fail.
  for (uint64_t mantissa : mantissas)
    for (int exponent : exponents)
      decimals.push_back(Decimal::fromParts(mantissa, int16_t(exponent), mantissa % 3 == 0));
  for (int i = 0; i < 60'000; ++i)
    decimals.push_back(Decimal::fromParts(random() >> (random() % 64),
                                          int16_t(int(random() % 700) - 360), random() % 2));
  return decimals;
}

TEST(Decimal, ToDoubleRoundsAsStrtodDoesAcrossTheRange) {
  size_t wrong = 0, cases = 0;
  for (const Decimal& decimal : decimalsNearTheEdges()) {
    ++cases;
    const std::string text = decimal.text();
    // strtod is the reference; it reads the text form, so this test also depends on text() giving
    // the parts exactly.
    const double expected = std::strtod(text.c_str(), nullptr);
    // Bits are compared because == would take -0.0 for 0.0, and a result that underflows has to
    // keep its sign.
    if (std::bit_cast<uint64_t>(decimal.toDouble()) == std::bit_cast<uint64_t>(expected)) continue;
    if (++wrong <= 10) ADD_FAILURE() << text << ": " << decimal.toDouble() << " for " << expected;
  }
  EXPECT_EQ(wrong, 0u) << "of " << cases;
  EXPECT_GT(cases, 200'000u);
}

TEST(Decimal, ToDoubleOfLongTextRoundsAsStrtodDoes) {
  std::mt19937_64 random(64);
  for (int i = 0; i < 20'000; ++i) {
    // The first digit is 1 to 9 because fromText refuses a leading zero; 19 to 48 more digits
    // follow, so the text has 20 to 49.
    std::string text = std::to_string(1 + random() % 9);
    for (size_t digits = 19 + random() % 30; digits > 0; --digits)
      text += char('0' + random() % 10);
    text += "e" + std::to_string(int(random() % 700) - 380);
    const double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint64_t>(Decimal::fromText(text)->toDouble()),
              std::bit_cast<uint64_t>(expected))
        << text;
  }
}

TEST(Decimal, AnExponentOfNineteenDigitsOrMoreIsBeyondTheRangeOfADouble) {
  // Such an exponent once overflowed while it was read, and could flip an overflow into zero.
  for (size_t digits : {18, 19, 20, 21, 40}) {
    // Eighteen nines still fit in a signed 64-bit integer, nineteen do not, and twenty exceed an
    // unsigned one as well.
    const std::string exponent(digits, '9');
    EXPECT_EQ(Decimal::fromText("1e" + exponent)->toDouble(), HUGE_VAL) << digits << " digits";
    EXPECT_EQ(Decimal::fromText("-1e" + exponent)->toDouble(), -HUGE_VAL) << digits << " digits";
    EXPECT_EQ(Decimal::fromText("1e-" + exponent)->toDouble(), 0.0) << digits << " digits";
  }
}

TEST(Decimal, OnlyAPlainIntegerWithin64BitsHasAnIntegerValue) {
  struct Case {
    const char* name;
    Decimal decimal;
    // Absent when the number is not written as a plain integer or lies outside the range:
    // 9223372036854775808 is one past INT64_MAX, while its negative is exactly INT64_MIN. 1e0
    // equals 1 but was written with an exponent.
    std::optional<int64_t> integer;
  } cases[] = {
      {"19 digits", *Decimal::fromText("9223372036854775807"), INT64_MAX},
      {"19 digits, negative", *Decimal::fromText("-9223372036854775808"), INT64_MIN},
      {"past 64 bits", *Decimal::fromText("9223372036854775808"), std::nullopt},
      {"19 digits and an exponent", *Decimal::fromText("1234567890123456789e0"), std::nullopt},
      {"19 digits and a point", *Decimal::fromText("123456789012345678.9"), std::nullopt},
      // Parts come from a number with a point or an exponent: 1e0, 1.5e1, -0e0.
      {"1e0", Decimal::fromParts(1, 0, false), std::nullopt},
      {"1.5e1", Decimal::fromParts(15, 0, false), std::nullopt},
      {"-0e0", Decimal::fromParts(0, 0, true), std::nullopt},
      {"NaN", Decimal::notANumber(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.decimal.integerValue(), c.integer) << c.name;
}

TEST(Decimal, NaNIsItsOwnForm) {
  Decimal nan = Decimal::notANumber();
  EXPECT_TRUE(nan.isNaN());
  EXPECT_TRUE(Value::decimal(nan).decimal().isNaN());
  // Zero parts are the number 0e0, so NaN cannot be recognised by a mantissa and exponent of zero.
  EXPECT_FALSE(Decimal::fromParts(0, 0, false).isNaN());
  EXPECT_EQ(nan.text(), "NaN");
}

}  // namespace
}  // namespace tarn
