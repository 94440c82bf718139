// What a JSON number becomes: a plain integer (no point, no exponent) within 64 bits stays an
// integer; any number with a point or an exponent, and an integer past 64 bits, is the nearest
// real, -0.0 keeping its sign. The table runs the built tarn through read, read | make, a
// statement and serve; the model check holds the reader and the codec to the same rule over many
// generated numbers.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <variant>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonWriter.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "tests/TarnProcess.h"

namespace tarn {
namespace {

TEST(NumberForms, KeepTheirKindThroughEveryWayIn) {
  struct Case {
    std::string json;
    std::string reply;  // in source syntax
    std::string made;   // the reply made into JSON again
  } cases[] = {
      {"0", "0", "0"},
      {"-0", "0", "0"},
      {"-12", "-12", "-12"},
      {"2147483648", "2147483648", "2147483648"},
      {"123456789012345678", "123456789012345678", "123456789012345678"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9.223372036854776E+18", "9.2233720368547758e+18"},
      {"12345678901234567890", "1.2345678901234567E+19", "1.2345678901234567e+19"},
      {"1e0", "1.0", "1"},
      {"1.5e1", "15.0", "15"},
      {"2.50e2", "250.0", "250"},
      {"1E+2", "100.0", "100"},
      {"1.0", "1.0", "1"},
      {"-0e0", "-0.0", "-0"},
      {"-0.0", "-0.0", "-0"},
      {"-0.0e1", "-0.0", "-0"},
      {"-1e-400", "-0.0", "-0"},
      {"0.5", "0.5", "0.5"},
      {"1234567890123456789e0", "1.2345678901234568E+18", "1.2345678901234568e+18"},
      {"1.0000000000000000000", "1.0", "1"},
  };
  for (const Case& c : cases) {
    const std::string json = "[" + c.json + "]";
    const std::string reply = "{" + c.reply + "}\n";
    const Process read = runTarn({"-q", "read", json});
    EXPECT_EQ(read.out, reply) << c.json << " read";
    const Process made = runTarn({"-q", "make", "--compact", "-"}, read.out);
    EXPECT_EQ(made.out, "[" + c.made + "]\n") << c.json << " read | make";
    const Process statement = runTarn({"-q", "-e", "read JSON from \"" + json + "\""});
    EXPECT_EQ(statement.out, reply) << c.json << " statement";
    const Process served = runTarn({"-q", "serve"}, "read JSON from \"" + json + "\"\n");
    EXPECT_EQ(served.out, reply) << c.json << " serve";
  }
}

// The rule: a plain integer within 64 bits is its exact value, anything else the nearest
// binary64 of its text.
std::variant<int64_t, double> modelOf(const std::string& text) {
  if (text.find_first_of(".eE") == std::string::npos) {
    int64_t integer = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
    if (error == std::errc() && end == text.data() + text.size()) return integer;
  }
  return std::strtod(text.c_str(), nullptr);
}

// A JSON number of any shape: integers of up to 24 digits (near the 64-bit bounds often), with or
// without a fraction of up to 22 digits and an exponent of up to four digits, zeros included.
class NumberTexts {
 public:
  std::string next() {
    std::string text = chance(2) ? "-" : "";
    if (chance(6)) {
      text += chance(2) ? "9223372036854775" : "1844674407370955";
      text += digits(3);
    } else if (chance(4)) {
      text += "0";
    } else {
      text += char('1' + below(9));
      text += digits(below(24));
    }
    if (chance(2)) text += "." + digits(1 + below(22));
    if (chance(2)) {
      text += chance(2) ? "e" : "E";
      if (chance(2)) text += chance(2) ? "-" : "+";
      text += digits(1 + below(4));
    }
    return text;
  }

 private:
  bool chance(unsigned oneIn) { return below(oneIn) == 0; }
  unsigned below(unsigned bound) { return unsigned(random_() % bound); }
  std::string digits(unsigned count) {
    std::string text;
    // Runs of zeros and of nines meet the bounds of the mantissa and of the exponent.
    const unsigned style = below(4);
    for (unsigned i = 0; i < count; ++i)
      text += style == 0 ? '0' : style == 1 ? '9' : char('0' + below(10));
    return text;
  }

  std::mt19937_64 random_{29};
};

std::string madeText(const std::variant<int64_t, double>& expected) {
  if (const int64_t* integer = std::get_if<int64_t>(&expected)) return std::to_string(*integer);
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", std::get<double>(expected));
  return text;
}

TEST(NumberForms, FollowTheRuleOverManyGeneratedNumbers) {
  NumberTexts texts;
  for (int i = 0; i < 200000; ++i) {
    const std::string text = texts.next();
    const std::optional<Value> document = JSONValue("[" + text + "]");
    ASSERT_TRUE(document) << text;
    const Descriptor packed = ValueCodec().pack(*document).items()[0];
    const std::variant<int64_t, double> expected = modelOf(text);
    if (const int64_t* integer = std::get_if<int64_t>(&expected)) {
      ASSERT_EQ(packed, Descriptor::integer(*integer)) << text;
    } else {
      ASSERT_EQ(packed.typeCode(), descriptorType::real) << text;
      ASSERT_EQ(std::bit_cast<uint64_t>(packed.real()),
                std::bit_cast<uint64_t>(std::get<double>(expected)))
          << text << " gave " << packed.real();
    }

    // read | make: the reply's text read back as make reads its VALUE, and written as JSON.
    std::string error;
    const std::optional<Descriptor> reply =
        parseDescriptorText(descriptorText(ValueCodec().pack(*document)), error);
    ASSERT_TRUE(reply) << text << ": " << error;
    const std::optional<Value> value = ValueCodec().unpack(*reply);
    const std::optional<std::string> made = TarnJsonWriter().stringWithObject(*value);
    const double* real = std::get_if<double>(&expected);
    if (real && std::isinf(*real)) {
      ASSERT_FALSE(made) << text;
      continue;
    }
    ASSERT_EQ(made, "[" + madeText(expected) + "]") << text;
  }
}

}  // namespace
}  // namespace tarn
