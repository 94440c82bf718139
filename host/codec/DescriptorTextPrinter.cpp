#include "host/codec/DescriptorTextPrinter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

bool isPrintableCode(FourCharCode code) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!isPrintableAsciiCharacter(char(code >> shift & 0xFF))) return false;
  return true;
}

// Writes straight into the caller's text, which it grows ahead in large steps and cuts to what
// was written at the end.
class Printer {
 public:
  explicit Printer(std::string& out) : out_(out), used_(out.size()) {}

  void print(const Descriptor& descriptor) {
    switch (descriptor.typeCode()) {
      case descriptorType::list: printList(descriptor); return;
      case descriptorType::record: printRecord(descriptor); return;
      case descriptorType::text:
        if (std::optional<std::string_view> text = descriptor.utf8View())
          printDelimited(*text, '"');
        else
          printData("utxt", descriptor);
        return;
      case descriptorType::integer32:
      case descriptorType::integer64: printInteger(descriptor.integer()); return;
      case descriptorType::real:
        if (std::isfinite(descriptor.real()))
          printReal(descriptor.real());
        else
          printData("doub", descriptor);
        return;
      case descriptorType::trueValue: put("true"); return;
      case descriptorType::falseValue: put("false"); return;
      case descriptorType::type:
        if (descriptor.typeValue() == missingValueCode)
          put("missing value");
        else
          printCode(descriptor.typeValue());
        return;
      case descriptorType::null: put("null"); return;
      case descriptorType::date:
        put("date ");
        printDelimited(descriptor.dateText(), '"');
        return;
    }
  }

  void finish() { out_.resize(used_); }

 private:
  // Room for `bytes` more, from where the next byte goes.
  char* room(size_t bytes) {
    if (out_.size() - used_ < bytes) [[unlikely]]
      grow(bytes);
    return out_.data() + used_;
  }
  [[gnu::noinline]] void grow(size_t bytes) {
    out_.resize(std::max(out_.size() * 2, used_ + bytes + 4096));
  }
  void wrote(char* end) { used_ = size_t(end - out_.data()); }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }

  void printDelimited(std::string_view text, char delimiter) {
    put(delimiter);
    for (size_t at = 0; at < text.size(); at += escapePiece) {
      const std::string_view piece = text.substr(at, escapePiece);
      wrote(writeEscaped(room(2 * piece.size()), piece, delimiter));
    }
    put(delimiter);
  }

  void printList(const Descriptor& list) {
    put('{');
    const auto items = list.items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) put(", ");
      print(items[i]);
    }
    put('}');
  }

  // User labels are printed in place of their 'usrf' field when they can be read back as such:
  // one 'usrf' field holding label text and value pairs.
  static bool printsAsUserLabels(const Descriptor& record, const Descriptor& userFields) {
    size_t count = 0;
    for (const DescriptorField& field : record.fields())
      count += field.keyword == userFieldsKeyword;
    if (count != 1 || userFields.typeCode() != descriptorType::list) return false;
    const auto items = userFields.items();
    if (items.empty() || items.size() % 2 != 0) return false;
    for (size_t i = 0; i < items.size(); i += 2)
      if (!items[i].utf8View()) return false;
    return true;
  }

  void printLabel(std::string_view label) {
    if (isIdentifier(label) && !isReservedWord(label))
      put(label);
    else
      printDelimited(label, '|');
  }

  void printRecord(const Descriptor& record) {
    put('{');
    bool first = true;
    const auto separate = [&] {
      if (!first) put(", ");
      first = false;
    };
    for (const DescriptorField& field : record.fields()) {
      if (field.keyword == userFieldsKeyword && printsAsUserLabels(record, field.value)) {
        const auto items = field.value.items();
        for (size_t i = 0; i < items.size(); i += 2) {
          separate();
          printLabel(*items[i].utf8View());
          put(':');
          print(items[i + 1]);
        }
        continue;
      }
      separate();
      printCode(field.keyword);
      put(':');
      print(field.value);
    }
    put('}');
  }

  void printInteger(int64_t value) {
    constexpr size_t longest = 20;
    char* at = room(longest);
    wrote(std::to_chars(at, at + longest, value).ptr);
  }

  void printHex(uint64_t value, int digits) {
    char* at = room(size_t(digits));
    for (int i = 0; i < digits; ++i) *at++ = hexDigits[value >> ((digits - 1 - i) * 4) & 0xF];
    wrote(at);
  }

  void printCode(FourCharCode code) {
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

  // Shortest digits that read back to the same double; plain from 1.0E-4 up to below 1.0E+4,
  // otherwise one digit before the point and an exponent; always a digit after the point. The
  // standard library's shortest form is written in place and then adjusted to this one.
  void printReal(double value) {
    constexpr size_t longest = 32;  // -0.000 and 17 digits, or -d. 16 digits E-308
    char* const start = room(longest);
    char* at = start;
    if (std::signbit(value)) *at++ = '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
      std::memcpy(at, "0.0", 3);
      wrote(at + 3);
      return;
    }
    if (magnitude >= 1e-4 && magnitude < 1e4) {
      char* end = std::to_chars(at, start + longest, magnitude, std::chars_format::fixed).ptr;
      if (!std::memchr(at, '.', size_t(end - at))) end = std::copy_n(".0", 2, end);
      wrote(end);
      return;
    }
    char* end = std::to_chars(at, start + longest, magnitude, std::chars_format::scientific).ptr;
    wrote(withSourceExponent(at, end));
  }

  // d[.ddd]e±XX (at least two exponent digits) as d.ddd[E±X...], the exponent without its
  // leading zeros; gives the new end.
  static char* withSourceExponent(char* first, char* end) {
    char* e = end - 1;
    while (*e != 'e') --e;
    const char sign = e[1];
    const char* digits = e + 2;
    while (*digits == '0' && digits + 1 < end) ++digits;
    char exponent[4];
    const size_t count = size_t(end - digits);
    std::memcpy(exponent, digits, count);
    char* at = e;
    if (e == first + 1) at = std::copy_n(".0", 2, at);  // one digit alone
    *at++ = 'E';
    *at++ = sign;
    return std::copy_n(exponent, count, at);
  }

  void printData(std::string_view type, const Descriptor& descriptor) {
    put(openChevron);
    put("data ");
    put(type);
    if (descriptor.typeCode() == descriptorType::real)
      printHex(std::bit_cast<uint64_t>(descriptor.real()), 16);
    else
      for (char16_t unit : descriptor.utf16()) printHex(unit, 4);
    put(closeChevron);
  }

  std::string& out_;
  size_t used_;
};

}  // namespace

std::string descriptorText(const Descriptor& descriptor) {
  std::string out;
  Printer printer(out);
  printer.print(descriptor);
  printer.finish();
  return out;
}

}  // namespace tarn
