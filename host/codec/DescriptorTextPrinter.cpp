#include "host/codec/DescriptorTextPrinter.h"

#include <algorithm>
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

// AppleScript's words match without regard to case.
bool isReservedWord(std::string_view word) {
  if (word.size() < 2 || word.size() > longestReservedWord) return false;
  char lower[longestReservedWord];
  for (size_t i = 0; i < word.size(); ++i) lower[i] = char(word[i] | 0x20);
  return std::ranges::binary_search(reservedWords, std::string_view(lower, word.size()));
}

bool isPrintableCode(FourCharCode code) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!isPrintableAsciiCharacter(char(code >> shift & 0xFF))) return false;
  return true;
}

class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void print(const Descriptor& descriptor) {
    switch (descriptor.typeCode()) {
      case descriptorType::list: printList(descriptor); return;
      case descriptorType::record: printRecord(descriptor); return;
      case descriptorType::text:
        if (std::optional<std::string_view> text = descriptor.utf8View())
          appendQuoted(out_, *text);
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
      case descriptorType::trueValue: out_ += "true"; return;
      case descriptorType::falseValue: out_ += "false"; return;
      case descriptorType::type:
        if (descriptor.typeValue() == missingValueCode)
          out_ += "missing value";
        else
          printCode(descriptor.typeValue());
        return;
      case descriptorType::null: out_ += "null"; return;
      case descriptorType::date:
        out_ += "date ";
        appendQuoted(out_, descriptor.dateText());
        return;
    }
  }

 private:
  void printList(const Descriptor& list) {
    out_ += '{';
    const char* separator = "";
    for (const Descriptor& item : list.items()) {
      out_ += separator;
      print(item);
      separator = ", ";
    }
    out_ += '}';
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
    if (isIdentifier(label) && !isReservedWord(label)) {
      out_ += label;
      return;
    }
    out_ += '|';
    appendEscaped(out_, label, '|');
    out_ += '|';
  }

  void printRecord(const Descriptor& record) {
    out_ += '{';
    const char* separator = "";
    for (const DescriptorField& field : record.fields()) {
      if (field.keyword == userFieldsKeyword && printsAsUserLabels(record, field.value)) {
        const auto items = field.value.items();
        for (size_t i = 0; i < items.size(); i += 2) {
          out_ += separator;
          printLabel(*items[i].utf8View());
          out_ += ':';
          print(items[i + 1]);
          separator = ", ";
        }
        continue;
      }
      out_ += separator;
      printCode(field.keyword);
      out_ += ':';
      print(field.value);
      separator = ", ";
    }
    out_ += '}';
  }

  void printInteger(int64_t value) {
    char buffer[24];
    out_.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  }

  void printHex(uint64_t value, int digits) {
    char buffer[16];
    for (int i = 0; i < digits; ++i) buffer[i] = hexDigits[value >> ((digits - 1 - i) * 4) & 0xF];
    out_.append(buffer, size_t(digits));
  }

  void printCode(FourCharCode code) {
    out_ += openChevron;
    out_ += "class ";
    if (isPrintableCode(code)) {
      const char characters[4] = {char(code >> 24), char(code >> 16 & 0xFF), char(code >> 8 & 0xFF),
                                  char(code & 0xFF)};
      out_.append(characters, 4);
    } else {
      out_ += "0x";
      printHex(code, 8);
    }
    out_ += closeChevron;
  }

  // Shortest digits that read back to the same double; plain from 1.0E-4 up to below 1.0E+4,
  // otherwise one digit before the point and an exponent; always a digit after the point. The
  // line is made in a buffer on the stack and appended once.
  void printReal(double value) {
    char text[64];
    char* at = text;
    if (std::signbit(value)) *at++ = '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
      std::memcpy(at, "0.0", 3);
      out_.append(text, size_t(at - text) + 3);
      return;
    }
    char scientific[32];
    char* end = std::to_chars(scientific, scientific + sizeof scientific, magnitude,
                              std::chars_format::scientific)
                    .ptr;
    // scientific holds d[.ddd]e±XX
    char* e = static_cast<char*>(std::memchr(scientific, 'e', size_t(end - scientific)));
    char digits[20];
    size_t count = 0;
    digits[count++] = scientific[0];
    for (char* p = scientific + 2; p < e; ++p) digits[count++] = *p;
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
    if (magnitude >= 1e-4 && magnitude < 1e4) {
      at = plainDigits(at, digits, count, exponent);
    } else {
      *at++ = digits[0];
      *at++ = '.';
      at = count > 1 ? std::copy(digits + 1, digits + count, at) : (*at = '0', at + 1);
      *at++ = 'E';
      *at++ = exponent < 0 ? '-' : '+';
      at = std::to_chars(at, text + sizeof text, std::abs(exponent)).ptr;
    }
    out_.append(text, size_t(at - text));
  }

  // The digits with the point placed for the exponent, which lies from -4 to 3.
  static char* plainDigits(char* at, const char* digits, size_t count, int exponent) {
    if (exponent < 0) {
      *at++ = '0';
      *at++ = '.';
      at = std::fill_n(at, -exponent - 1, '0');
      return std::copy(digits, digits + count, at);
    }
    const size_t whole = size_t(exponent) + 1;
    for (size_t i = 0; i < whole; ++i) *at++ = i < count ? digits[i] : '0';
    *at++ = '.';
    if (count <= whole) {
      *at++ = '0';
      return at;
    }
    return std::copy(digits + whole, digits + count, at);
  }

  void printData(std::string_view type, const Descriptor& descriptor) {
    out_ += openChevron;
    out_ += "data ";
    out_ += type;
    if (descriptor.typeCode() == descriptorType::real)
      printHex(std::bit_cast<uint64_t>(descriptor.real()), 16);
    else
      for (char16_t unit : descriptor.utf16()) printHex(unit, 4);
    out_ += closeChevron;
  }

  std::string& out_;
};

}  // namespace

void appendDescriptorText(std::string& out, const Descriptor& descriptor) {
  Printer(out).print(descriptor);
}

std::string descriptorText(const Descriptor& descriptor) {
  std::string out;
  appendDescriptorText(out, descriptor);
  return out;
}

}  // namespace tarn
