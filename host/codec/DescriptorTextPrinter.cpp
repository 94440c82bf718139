#include "host/codec/DescriptorTextPrinter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "host/codec/DescriptorText.h"
#include "values/Lexical.h"

namespace tarn {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

// AppleScript's reserved words (AppleScript Language Guide, "Lexical Conventions: Reserved
// Words", the one-word entries) and `class`, which AppleScript reads as the class property:
// such a label would be read back as that word, not as a user label, unless it stands between
// bars. In order, for a binary search.
constexpr std::string_view reservedWords[] = {
    "about",    "above",     "after",    "against",   "and",    "around",      "as",
    "at",       "back",      "before",   "beginning", "behind", "below",       "beneath",
    "beside",   "between",   "but",      "by",        "class",  "considering", "contain",
    "contains", "continue",  "copy",     "div",       "does",   "eighth",      "else",
    "end",      "equal",     "equals",   "error",     "every",  "exit",        "false",
    "fifth",    "first",     "for",      "fourth",    "from",   "front",       "get",
    "given",    "global",    "if",       "ignoring",  "in",     "into",        "is",
    "it",       "its",       "last",     "local",     "me",     "middle",      "mod",
    "my",       "ninth",     "not",      "of",        "on",     "onto",        "or",
    "over",     "prop",      "property", "put",       "ref",    "reference",   "repeat",
    "return",   "returning", "script",   "second",    "set",    "seventh",     "since",
    "sixth",    "some",      "tell",     "tenth",     "that",   "the",         "then",
    "third",    "through",   "thru",     "timeout",   "times",  "to",          "transaction",
    "true",     "try",       "until",    "where",     "while",  "whose",       "with",
    "without"};
static_assert(std::ranges::is_sorted(reservedWords));

constexpr size_t longestReservedWord = 11;

// Where a word falls in a table of 4096 bits, from its length and its first two and last two
// letters (case folded). About one bit in forty is set, so most labels find theirs clear and
// need no search.
constexpr size_t filterBitCount = 4096;

constexpr size_t filterBit(std::string_view word) {
  uint32_t hash = uint32_t(word.size());
  for (size_t i : {size_t(0), size_t(1), word.size() - 2, word.size() - 1})
    hash = hash * 33 + (uint8_t(word[i]) | 0x20);
  return (hash ^ hash >> 12) % filterBitCount;
}

constexpr std::array<uint64_t, filterBitCount / 64> reservedWordFilter = [] {
  std::array<uint64_t, filterBitCount / 64> filter{};
  for (std::string_view word : reservedWords)
    filter[filterBit(word) / 64] |= uint64_t(1) << filterBit(word) % 64;
  return filter;
}();

// AppleScript's words match without regard to case.
bool isReservedWord(std::string_view word) {
  if (word.size() < 2 || word.size() > longestReservedWord) return false;
  const size_t bit = filterBit(word);
  if (!(reservedWordFilter[bit / 64] >> bit % 64 & 1)) return false;
  char lower[longestReservedWord];
  for (size_t i = 0; i < word.size(); ++i) lower[i] = char(word[i] | 0x20);
  return std::ranges::binary_search(reservedWords, std::string_view(lower, word.size()));
}

// The eight decimal digits of `value` (below 10^8) as text in a word, the first digit in its
// lowest byte: the two halves of four, each as two pairs, each as two digits, all lanes divided
// at once by multiplying with a reciprocal, which spares the chain of a division a digit.
[[gnu::always_inline]] inline uint64_t eightDigits(uint32_t value) {
  const uint64_t halves = value / 10000 | uint64_t(value % 10000) << 32;
  const uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007F;
  const uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;
  return (tens | (pairs - tens * 10) << 8) + 0x3030303030303030;
}

// The same for four digits (below 10^4) in 32 bits.
[[gnu::always_inline]] inline uint32_t fourDigits(uint32_t value) {
  const uint32_t hundreds = value * 5243 >> 19;
  const uint32_t pairs = hundreds | (value - hundreds * 100) << 16;
  const uint32_t tens = (pairs * 103 >> 10) & 0x000F000F;
  return (tens | (pairs - tens * 10) << 8) + 0x30303030;
}

// Stores the word's bytes at `out`, its lowest byte first.
template <typename Word>
void storeWord(char* out, Word word) {
  if constexpr (std::endian::native == std::endian::big)
    word = sizeof word == 8 ? Word(__builtin_bswap64(word)) : Word(__builtin_bswap32(word));
  std::memcpy(out, &word, sizeof word);
}

// Writes pieces of up to eight digits one after another, a point among them where it is asked
// for: each piece comes in a word, its first digit in the lowest byte, and the point goes into
// the word before it is stored, so that nothing just stored is read back.
class DigitWriter {
 public:
  // The point before the digit at `pointAt` (counted from 0), or none when it is negative.
  DigitWriter(char* out, int pointAt) : out_(out), pointAt_(pointAt) {}

  // The first `count` bytes of the word (1 to 8), and up to eight bytes more after them, which
  // later writes overwrite.
  void write(uint64_t digits, int count) {
    const int before = pointAt_ - written_;
    written_ += count;
    if (before < 0 || before >= count) {
      storeWord(out_, digits);
      out_ += count;
      return;
    }
    const uint64_t kept = (uint64_t(1) << 8 * before) - 1;
    storeWord(out_,
              (digits & kept) | uint64_t('.') << 8 * before | (digits << 8 & ~(kept << 8 | 0xFF)));
    out_[8] = char(digits >> 56);  // the eighth digit, pushed on by the point
    out_ += count + 1;
  }
  char* end() const { return out_; }

 private:
  char* out_;
  int pointAt_;
  int written_ = 0;
};

// Writes the decimal digits of `value` at `out`, with a point before the digit at `pointAt` when
// that is not negative, and up to nine bytes after them, which later writes overwrite; gives the
// end of what it wrote.
char* writeDecimalDigits(char* out, uint64_t value, int pointAt = -1) {
  constexpr uint64_t tenToTheEighth = 100'000'000;
  DigitWriter writer(out, pointAt);
  if (value < 100 && pointAt < 0) {  // the most common integers by far, counts, flags and ids
    std::memcpy(out, fmt::detail::digits2(size_t(value)) + (value < 10), 2);
    return out + 1 + (value >= 10);
  }
  if (value < 10000) {
    const int count = 1 + (value >= 10) + (value >= 100) + (value >= 1000);
    writer.write(fourDigits(uint32_t(value)) >> 8 * (4 - count), count);
    return writer.end();
  }
  const int count = fmt::detail::count_digits(value);
  if (count <= 8) {
    writer.write(eightDigits(uint32_t(value)) >> 8 * (8 - count), count);
    return writer.end();
  }
  const uint64_t high = value / tenToTheEighth;
  if (count <= 16) {
    writer.write(eightDigits(uint32_t(high)) >> 8 * (16 - count), count - 8);
  } else {
    writer.write(fourDigits(uint32_t(high / tenToTheEighth)) >> 8 * (20 - count), count - 16);
    writer.write(eightDigits(uint32_t(high % tenToTheEighth)), 8);
  }
  writer.write(eightDigits(uint32_t(value % tenToTheEighth)), 8);
  return writer.end();
}

bool isPrintableCode(FourCharCode code) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!isPrintableAsciiCharacter(char(code >> shift & 0xFF))) return false;
  return true;
}

}  // namespace

// A stream's buffer at its largest: large enough that a write costs little beside the printing,
// small beside any document. It grows to this with the reply, so a short reply (a served
// statement's) fills only the room it uses.
constexpr size_t streamBufferSize = size_t(64) << 10;

DescriptorTextPrinter::DescriptorTextPrinter(std::string& text)
    : text_(text), stream_(nullptr), topText_(TopText::source) {
  next_ = limit_ = text_.data() + text_.size();
}

DescriptorTextPrinter::DescriptorTextPrinter(std::ostream& out, TopText topText)
    : DescriptorTextPrinter(out, topText, ownBuffer_) {}

DescriptorTextPrinter::DescriptorTextPrinter(std::ostream& out, TopText topText, std::string& block)
    : text_(block),
      stream_(&out),
      next_(block.data()),
      limit_(block.data() + block.size()),
      topText_(topText) {}

void DescriptorTextPrinter::finish() {
  const size_t used = size_t(next_ - text_.data());
  if (!stream_) {
    text_.resize(used);
    next_ = limit_ = text_.data() + used;
    return;
  }
  stream_->write(text_.data(), std::streamsize(used));
  // A block kept for the next reply keeps no more than a stream's buffer, whatever one long
  // text made it grow to.
  if (text_.size() > 2 * streamBufferSize) std::string().swap(text_);
  next_ = text_.data();
  limit_ = text_.data() + text_.size();
}

void DescriptorTextPrinter::makeRoom(size_t bytes) {
  size_t used = size_t(next_ - text_.data());
  if (stream_ && used > 0 && text_.size() >= streamBufferSize) {
    stream_->write(text_.data(), std::streamsize(used));
    used = 0;
  }
  if (text_.size() - used < bytes) text_.resize(std::max(text_.size() * 2, used + bytes + 4096));
  next_ = text_.data() + used;
  limit_ = text_.data() + text_.size();
}

void DescriptorTextPrinter::keywordField(FourCharCode keyword) {
  separate();
  printCode(keyword);
  put(':');
  afterKey_ = true;
}

void DescriptorTextPrinter::userField(std::string_view label) {
  separate();
  printLabel(label);
  put(':');
  afterKey_ = true;
}

void DescriptorTextPrinter::text(std::string_view utf8) {
  beginValue();
  if (depth_ > 0 || topText_ == TopText::source) {
    printDelimited(utf8, '"');
    return;
  }
  for (size_t at = 0; at < utf8.size(); at += escapePiece) put(utf8.substr(at, escapePiece));
}

void DescriptorTextPrinter::textUnits(std::u16string_view units) {
  beginValue();
  printData("utxt", units, 0);
}

void DescriptorTextPrinter::integer(int64_t value) {
  constexpr size_t longest = 28;  // -, 19 digits and 7 bytes beyond
  char* at = beginValueWithRoom(longest);
  if (value < 0) *at++ = '-';
  wrote(writeDecimalDigits(at, value < 0 ? 0 - uint64_t(value) : uint64_t(value)));
}

void DescriptorTextPrinter::real(double value) {
  beginValue();
  printFinite(value);
}

void DescriptorTextPrinter::printFinite(double value) {
  if (!std::isfinite(value)) {
    printData("doub", {}, value);
  } else if (value == 0) {
    put(std::signbit(value) ? "-0.0" : "0.0");
  } else {
    printReal(value);
  }
}

void DescriptorTextPrinter::boolean(bool value) {
  beginValue();
  put(value ? std::string_view("true") : std::string_view("false"));
}

void DescriptorTextPrinter::type(FourCharCode code) {
  beginValue();
  if (code == missingValueCode)
    put("missing value");
  else
    printCode(code);
}

void DescriptorTextPrinter::null() {
  beginValue();
  put("null");
}

void DescriptorTextPrinter::date(std::string_view text) {
  beginValue();
  put("date ");
  printDelimited(text, '"');
}

void DescriptorTextPrinter::printDelimited(std::string_view text, char delimiter) {
  put(delimiter);
  for (size_t at = 0; at < text.size(); at += escapePiece) {
    const std::string_view piece = text.substr(at, escapePiece);
    wrote(writeEscaped(room(2 * piece.size()), piece, delimiter));
  }
  put(delimiter);
}

void DescriptorTextPrinter::printLabel(std::string_view label) {
  BareLabel* known = nullptr;
  if (!label.empty() && label.size() <= 16) {
    const ShortTextWords words = shortTextWords(label);
    known = &bareLabels_[(words.head * 0x9E3779B97F4A7C15 ^ words.tail) * 0xFF51AFD7ED558CCD >> 59];
    if (known->size == label.size() && known->words.head == words.head &&
        known->words.tail == words.tail) {
      storeShortText(room(16), label.size(), words);
      next_ += label.size();
      return;
    }
    *known = {words, 0};
  }
  if (!isIdentifier(label) || isReservedWord(label)) {
    printDelimited(label, '|');
    return;
  }
  if (known) known->size = label.size();
  put(label);
}

void DescriptorTextPrinter::printHex(uint64_t value, int digits) {
  char* at = room(size_t(digits));
  for (int i = 0; i < digits; ++i) *at++ = hexDigits[value >> ((digits - 1 - i) * 4) & 0xF];
  wrote(at);
}

void DescriptorTextPrinter::printCode(FourCharCode code) {
  put(openChevron);
  put("class ");
  if (isPrintableCode(code)) {
    const char characters[4] = {char(code >> 24), char(code >> 16 & 0xFF), char(code >> 8 & 0xFF),
                                char(code & 0xFF)};
    put({characters, 4});
  } else {
    put("0x");
    printHex(code, 8);
  }
  put(closeChevron);
}

// Shortest digits that read back to the same double, the nearest of them to it: Dragonbox's,
// from fmt, as a whole number and its power of ten.
void DescriptorTextPrinter::printReal(double value) {
  const auto shortest = fmt::detail::dragonbox::to_decimal(std::fabs(value));
  printMantissa(value, shortest.significand, shortest.exponent);
}

void DescriptorTextPrinter::realOfDecimal(double value, uint64_t mantissa, int exponent) {
  constexpr uint64_t digitsThatAlwaysReadBack = 1'000'000'000'000'000;  // 15 digits
  beginValue();
  if (mantissa == 0 || mantissa >= digitsThatAlwaysReadBack ||
      !(std::fabs(value) >= std::numeric_limits<double>::min()) || !std::isfinite(value)) {
    printFinite(value);
    return;
  }
  printMantissa(value, mantissa, exponent);
}

void DescriptorTextPrinter::printMantissa(double value, uint64_t mantissa, int exponent) {
  while (mantissa % 10 == 0) {
    mantissa /= 10;
    ++exponent;
  }
  printDigits(value, mantissa, exponent);
}

// Plain from 1.0E-4 up to below 1.0E+4, otherwise one digit before the point and an exponent;
// always a digit after the point.
void DescriptorTextPrinter::printDigits(double value, uint64_t significand, int exponent) {
  constexpr size_t longest = 40;  // -0.000, 17 digits and 9 bytes beyond, or -d. 16 digits E-308
  char* at = room(longest);
  if (std::signbit(value)) *at++ = '-';
  const int count = fmt::detail::count_digits(significand);
  exponent += count - 1;  // the power of ten of the first digit
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e4) {
    if (exponent < 0) {
      at = std::copy_n("0.", 2, at);
      at = std::fill_n(at, -exponent - 1, '0');
      wrote(writeDecimalDigits(at, significand));
    } else if (count <= exponent + 1) {
      at = std::fill_n(writeDecimalDigits(at, significand), exponent + 1 - count, '0');
      wrote(std::copy_n(".0", 2, at));
    } else {
      wrote(writeDecimalDigits(at, significand, exponent + 1));
    }
    return;
  }
  if (count == 1)
    at = std::copy_n(".0", 2, writeDecimalDigits(at, significand));
  else
    at = writeDecimalDigits(at, significand, 1);
  at = std::copy_n(exponent < 0 ? "E-" : "E+", 2, at);
  wrote(std::to_chars(at, at + 4, exponent < 0 ? -exponent : exponent).ptr);
}

// The raw form: text's UTF-16 units, or a real's eight bytes, in big-endian hex.
void DescriptorTextPrinter::printData(std::string_view type, std::u16string_view units,
                                      double real) {
  put(openChevron);
  put("data ");
  put(type);
  if (type == "doub")
    printHex(std::bit_cast<uint64_t>(real), 16);
  else
    for (char16_t unit : units) printHex(unit, 4);
  put(closeChevron);
}

std::string descriptorText(const Descriptor& descriptor) {
  std::string out;
  DescriptorTextPrinter printer(out);
  sendDescriptor(descriptor, printer);
  printer.finish();
  return out;
}

}  // namespace tarn
