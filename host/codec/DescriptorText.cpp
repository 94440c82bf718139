/*
 * Prints descriptors as AppleScript-like source text and parses that text back. Printing is one
 * recursive walk that appends to a single string, with «data …» forms for values that have no
 * plain literal. The parser is a recursive descent over a byte position: it checks the UTF-8
 * first, chooses each value by its first character, and on failure leaves the position at the
 * trouble and records what it expected. The entry functions turn those two into an error message,
 * so code that rewinds or fails must leave the position where the message should point.
 */
#include "host/codec/DescriptorText.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/TextEncoding.h"
#include "values/Lexical.h"

namespace tarn {

namespace {

// Two bytes each in UTF-8, so the parser steps over them by size(), not by one.
constexpr std::string_view openChevron = "«";
constexpr std::string_view closeChevron = "»";
constexpr char hexDigits[] = "0123456789ABCDEF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they are above
// 0x7E).
bool isPrintableAscii(char c) { return c >= 0x20 && c <= 0x7E; }

bool isPrintableCode(FourCharCode code) {
  for (int shift = 24; shift >= 0; shift -= 8)
    if (!isPrintableAscii(char(code >> shift & 0xFF))) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Printing

void appendHex(std::string& out, uint64_t value, int digits) {
  // Goes from the highest digit down, so leading zeros are kept: 0x41 with four digits gives 0041.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[value >> shift & 0xF];
}

void appendCode(std::string& out, FourCharCode code) {
  out += openChevron;
  out += "class ";
  // One unprintable byte sends the whole code to the hex form: code 10 prints as «class
  // 0x0000000A».
  if (isPrintableCode(code)) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(code >> shift & 0xFF);
  } else {
    out += "0x";
    appendHex(out, code, 8);
  }
  out += closeChevron;
}

// Shortest digits that read back to the same double; plain from 1.0E-4 up to below 1.0E+4,
// otherwise one digit before the point and an exponent; always a digit after the point.
void appendReal(std::string& out, double value) {
  // The sign bit, unlike a comparison with zero, also catches -0.0, which prints as -0.0.
  if (std::signbit(value)) out += '-';
  double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  char buffer[64];
  char* end =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
  // buffer holds d[.ddd]e±XX
  char* e = static_cast<char*>(std::memchr(buffer, 'e', size_t(end - buffer)));
  std::string digits(1, buffer[0]);
  // Drops the point: 1.25e+02 gives the digits 125 and the exponent 2.
  if (buffer + 1 < e) digits.append(buffer + 2, e);
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is skipped.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (magnitude >= 1e-4 && magnitude < 1e4) {
    if (exponent >= 0) {
      // For 1500 the digits 15 and exponent 3 make four whole places: padded to 1500, then ".0".
      // For 12.5 the digits 125 and exponent 1 split after two places.
      size_t whole = size_t(exponent) + 1;
      if (digits.size() < whole) digits.append(whole - digits.size(), '0');
      out.append(digits, 0, whole);
      out += '.';
      out += digits.size() > whole ? digits.substr(whole) : "0";
    } else {
      out += "0.";
      // 0.00125 has the digits 125 and exponent -3, so two zeros go between the point and the
      // digits.
      out.append(size_t(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  // 12500 has the digits 125 and exponent 4, and prints as 1.25E+4.
  out += digits[0];
  out += '.';
  out += digits.size() > 1 ? digits.substr(1) : "0";
  out += exponent < 0 ? "E-" : "E+";
  out += std::to_string(std::abs(exponent));
}

void appendData(std::string& out, std::string_view type, const Descriptor& descriptor) {
  out += openChevron;
  out += "data ";
  out += type;
  // Raw bits keep what a decimal cannot say: infinity prints as «data doub7FF0000000000000», and a
  // NaN keeps its payload. Text goes as four digits for each UTF-16 unit.
  if (descriptor.typeCode() == descriptorType::real)
    appendHex(out, std::bit_cast<uint64_t>(descriptor.real()), 16);
  else
    for (char16_t unit : descriptor.utf16()) appendHex(out, unit, 4);
  out += closeChevron;
}

void appendDescriptor(std::string& out, const Descriptor& descriptor);

// User labels are printed in place of their 'usrf' field when they can be read back as such:
// one 'usrf' field holding label text and value pairs.
bool printsAsUserLabels(const Descriptor& record, const Descriptor& userFields) {
  size_t count = 0;
  for (const DescriptorField& field : record.fields()) count += field.keyword == userFieldsKeyword;
  // With several 'usrf' fields, bare labels would be read back as one merged field, so each is
  // printed under its own code instead.
  if (count != 1 || userFields.typeCode() != descriptorType::list) return false;
  const auto& items = userFields.items();
  // An empty list would print no label, and the field would vanish from the text; an odd one has a
  // label without a value.
  if (items.empty() || items.size() % 2 != 0) return false;
  for (size_t i = 0; i < items.size(); i += 2)
    if (items[i].typeCode() != descriptorType::text || !items[i].utf8Text()) return false;
  return true;
}

void appendLabel(std::string& out, std::string_view label) {
  if (isIdentifier(label)) {
    out += label;
    return;
  }
  // Bars let a label hold text that is no identifier; a bar inside is escaped, as
  // parseDelimited('|') expects.
  out += '|';
  appendEscaped(out, label, '|');
  out += '|';
}

void appendRecord(std::string& out, const Descriptor& record) {
  out += '{';
  // Shared by both kinds of field, because one 'usrf' field may print several entries, and what
  // follows them needs the comma too.
  const char* separator = "";
  for (const DescriptorField& field : record.fields()) {
    if (field.keyword == userFieldsKeyword && printsAsUserLabels(record, field.value)) {
      const auto& items = field.value.items();
      for (size_t i = 0; i < items.size(); i += 2) {
        out += separator;
        appendLabel(out, *items[i].utf8Text());
        out += ':';
        appendDescriptor(out, items[i + 1]);
        separator = ", ";
      }
      continue;
    }
    out += separator;
    appendCode(out, field.keyword);
    out += ':';
    appendDescriptor(out, field.value);
    separator = ", ";
  }
  out += '}';
}

void appendDescriptor(std::string& out, const Descriptor& descriptor) {
  switch (descriptor.typeCode()) {
    case descriptorType::list: {
      out += '{';
      const char* separator = "";
      for (const Descriptor& item : descriptor.items()) {
        out += separator;
        appendDescriptor(out, item);
        separator = ", ";
      }
      out += '}';
      return;
    }
    case descriptorType::record: appendRecord(out, descriptor); return;
    case descriptorType::text:
      // There is no UTF-8 form when the text holds a lone surrogate; the hex units keep it
      // exactly.
      if (std::optional<std::string> text = descriptor.utf8Text())
        appendQuoted(out, *text);
      else
        appendData(out, "utxt", descriptor);
      return;
    case descriptorType::integer32:
    case descriptorType::integer64: out += std::to_string(descriptor.integer()); return;
    case descriptorType::real:
      if (std::isfinite(descriptor.real()))
        appendReal(out, descriptor.real());
      else
        appendData(out, "doub", descriptor);
      return;
    case descriptorType::trueValue: out += "true"; return;
    case descriptorType::falseValue: out += "false"; return;
    case descriptorType::type:
      // This one type code has words of its own, which parseWord() turns back into the same
      // descriptor.
      if (descriptor.typeValue() == missingValueCode)
        out += "missing value";
      else
        appendCode(out, descriptor.typeValue());
      return;
    case descriptorType::null: out += "null"; return;
    case descriptorType::date:
      out += "date ";
      appendQuoted(out, descriptor.dateText());
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing

class DescriptorTextParser {
 public:
  // Keeps only a view, so the source must outlive the parser. A parser serves one parse, since a
  // failure is not cleared again.
  explicit DescriptorTextParser(std::string_view source) : source_(source) {}

  // The whole source: whitespace, one value, whitespace.
  std::optional<Descriptor> parseText() {
    // Checked before anything else, because labels and text are later converted from slices of the
    // source on the promise that they are well-formed.
    if (!checkUTF8()) return std::nullopt;
    skipWhitespace();
    std::optional<Descriptor> value = parseValue();
    if (!value) return std::nullopt;
    skipWhitespace();
    // Without this, "1 2" would pass as the integer 1.
    if (at_ != source_.size()) return fail("end of text");
    return value;
  }

  // One value that starts at `offset`; the rest of the source is the caller's.
  std::optional<Descriptor> parseValueAt(size_t offset) {
    // Clamped because substr() throws for a start beyond the end. Leading whitespace is not
    // skipped here: the value must start right at the offset, while the UTF-8 check covers the
    // whole rest of the source.
    at_ = std::min(offset, source_.size());
    if (!checkUTF8()) return std::nullopt;
    return parseValue();
  }

  // Where parsing stopped: just past the value, or where the source went wrong.
  size_t offset() const { return at_; }
  // What the failure expected, such as "a value" or "',' or '}'".
  const std::string& expected() const { return expected_; }

 private:
  bool checkUTF8() {
    std::optional<size_t> bad = findInvalidUTF8(source_.substr(at_));
    if (!bad) return true;
    // The result counts from at_, so it is added to reach the bad byte's place in the source.
    at_ += *bad;
    fail("UTF-8 text");
    return false;
  }

  // The position stays where the source went wrong, for the entries to report.
  std::nullopt_t fail(std::string_view expected) {
    expected_ = expected;
    // Kept apart from the empty result because tryLabel() also returns nothing when there is
    // merely no label, which is no failure.
    failed_ = true;
    return std::nullopt;
  }

  bool atEnd() const { return at_ >= source_.size(); }
  // A NUL byte in the source looks the same as the end here; only atEnd() tells them apart.
  char peek() const { return atEnd() ? '\0' : source_[at_]; }
  bool startsWith(std::string_view text) const { return source_.substr(at_).starts_with(text); }
  bool consume(std::string_view text) {
    if (!startsWith(text)) return false;
    at_ += text.size();
    return true;
  }

  void skipWhitespace() {
    while (!atEnd()) {
      char c = source_[at_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++at_;
      else if (startsWith("\xC2\xAC"))  // ¬, AppleScript's line continuation
        at_ += 2;
      else
        return;
    }
  }

  std::string_view readIdentifier() {
    size_t start = at_;
    while (!atEnd() && isIdentifierPart(source_[at_])) ++at_;
    return source_.substr(start, at_ - start);
  }

  std::optional<Descriptor> parseValue() {
    char c = peek();
    if (c == '{') return parseContainer();
    if (c == '"') {
      std::optional<std::string> text = parseDelimited('"');
      if (!text) return std::nullopt;
      // Raw line breaks and other bytes were kept as written, and escapes add only ASCII, so the
      // text is still well-formed.
      return Descriptor::text(*text);
    }
    if (c == '-' || isDigit(c)) return parseNumber();
    if (startsWith(openChevron)) return parseChevron();
    if (isIdentifierStart(c)) return parseWord();
    return fail("a value");
  }

  // AppleScript's keywords match without regard to case.
  static bool isKeyword(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size()) return false;
    // Setting bit 0x20 turns T (0x54) into t (0x74). The keyword must be given in lower case
    // letters; then no other character can match by accident.
    for (size_t i = 0; i < word.size(); ++i)
      if ((word[i] | 0x20) != keyword[i]) return false;
    return true;
  }

  std::optional<Descriptor> parseWord() {
    size_t start = at_;
    std::string_view word = readIdentifier();
    if (isKeyword(word, "true")) return Descriptor::boolean(true);
    if (isKeyword(word, "false")) return Descriptor::boolean(false);
    if (isKeyword(word, "null")) return Descriptor::null();
    if (isKeyword(word, "missing")) {
      // Any whitespace, a line break or a continuation included, may stand between the two words.
      skipWhitespace();
      if (isKeyword(readIdentifier(), "value")) return Descriptor::missingValue();
      // Back to the first word, so the error points at "missing" and not behind it.
      at_ = start;
      return fail("a value");
    }
    if (isKeyword(word, "date")) {
      skipWhitespace();
      if (peek() != '"') return fail("the text of the date");
      std::optional<std::string> text = parseDelimited('"');
      if (!text) return std::nullopt;
      // The text is kept as written; nothing here checks that it names a real date.
      return Descriptor::date(std::move(*text));
    }
    at_ = start;
    return fail("a value");
  }

  // Text between delimiters ('"' for text, '|' for a label) with its escapes resolved.
  std::optional<std::string> parseDelimited(char delimiter) {
    // The caller has seen the opening delimiter but not passed it.
    ++at_;
    std::string text;
    while (true) {
      if (atEnd()) return fail(delimiter == '"' ? "'\"'" : "'|'");
      char c = source_[at_];
      if (c == delimiter) {
        ++at_;
        return text;
      }
      if (c != '\\') {
        text += c;
        ++at_;
        continue;
      }
      ++at_;
      switch (peek()) {
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case '\\': text += '\\'; break;
        default:
          // Only the delimiter in use may be escaped: \" is an error in a label and \| in text.
          // The position stays on the character after the backslash.
          if (peek() != delimiter || atEnd())
            return fail(delimiter == '"' ? "one of \" \\ n r t after '\\'"
                                         : "one of | \\ n r t after '\\'");
          text += delimiter;
      }
      ++at_;
    }
  }

  std::optional<Descriptor> parseNumber() {
    size_t start = at_;
    if (peek() == '-') ++at_;
    // A minus needs a digit after it, and a leading plus or point is not taken as a number at all.
    if (!isDigit(peek())) return fail("a digit");
    while (isDigit(peek())) ++at_;
    bool isReal = false;
    if (peek() == '.') {
      isReal = true;
      ++at_;
      if (!isDigit(peek())) return fail("a digit after the decimal point");
      while (isDigit(peek())) ++at_;
    }
    if (peek() == 'E' || peek() == 'e') {
      isReal = true;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!isDigit(peek())) return fail("a digit in the exponent");
      while (isDigit(peek())) ++at_;
    }
    // Makes "12ab" one error at the a, instead of the number 12 with something left over.
    if (isIdentifierPart(peek())) return fail("the end of the number");
    const char* first = source_.data() + start;
    const char* last = source_.data() + at_;
    if (!isReal) {
      int64_t integer = 0;
      // The characters are already known to be digits, so the only failure left is overflow:
      // 9223372036854775807 stays an integer, and one more goes on to become a real.
      if (std::from_chars(first, last, integer).ec == std::errc())
        return Descriptor::integer(integer);
      // Beyond 64 bits an integer becomes a real, as AppleScript makes it one.
    }
    double real = 0;
    // The syntax is already checked, so this is a range error, as for 1E+999; the position returns
    // to the number's start.
    if (std::from_chars(first, last, real).ec != std::errc()) {
      at_ = start;
      return fail("a number within the range of a real");
    }
    return Descriptor::real(real);
  }

  // «class abcd», «class 0x0000000A», «data utxt0041», «data doub3FF8000000000000»
  std::optional<Descriptor> parseChevron() {
    size_t start = at_;
    at_ += openChevron.size();
    if (consume("class ")) {
      std::optional<FourCharCode> code = parseCode();
      if (!code) return std::nullopt;
      return Descriptor::type(*code);
    }
    if (consume("data utxt")) {
      std::u16string units;
      while (!startsWith(closeChevron)) {
        std::optional<uint64_t> unit = parseHex(4);
        // parseHex() did not move, so the error points at the start of the bad group of four.
        if (!unit) return fail("four hex digits or '»'");
        units += char16_t(*unit);
      }
      at_ += closeChevron.size();
      // Text without a lone surrogate becomes UTF-8 storage here, so «data utxt0041» equals the
      // plain text "A".
      return Descriptor::text(std::move(units));
    }
    if (consume("data doub")) {
      std::optional<uint64_t> bits = parseHex(16);
      if (!bits) return fail("sixteen hex digits");
      if (!consume(closeChevron)) return fail("'»'");
      return Descriptor::real(std::bit_cast<double>(*bits));
    }
    // Back to the opening chevron, since the whole form is unknown.
    at_ = start;
    return fail(
        "«class …», «data utxt…» or "
        "«data doub…»");
  }

  // After "«class ": four printable ASCII characters or 0x and eight hex digits, then "»".
  std::optional<FourCharCode> parseCode() {
    std::string_view rest = source_.substr(at_);
    // Tried before the hex form, so «class 0x12» is the four characters 0, x, 1, 2. Eight hex
    // digits cannot be mistaken for this, as no chevron follows the fourth byte.
    if (rest.size() >= 4 + closeChevron.size() && rest.substr(4).starts_with(closeChevron)) {
      FourCharCode code = 0;
      for (size_t i = 0; i < 4; ++i) {
        if (!isPrintableAscii(rest[i])) return fail("a printable ASCII character");
        // The first character ends up in the highest byte: "usrf" becomes 0x75737266.
        code = code << 8 | uint8_t(rest[i]);
        ++at_;
      }
      at_ += closeChevron.size();
      return code;
    }
    if (consume("0x")) {
      std::optional<uint64_t> code = parseHex(8);
      if (!code) return fail("eight hex digits");
      if (!consume(closeChevron)) return fail("'»'");
      return FourCharCode(*code);
    }
    return fail("a four-character code and '»'");
  }

  // Exactly `digits` hex digits, or nothing with the position unchanged.
  std::optional<uint64_t> parseHex(int digits) {
    uint64_t value = 0;
    for (int i = 0; i < digits; ++i) {
      // Past the end a NUL stands in, so no byte beyond the source is read.
      int digit = hexDigitValue(i < int(source_.size() - at_) ? source_[at_ + size_t(i)] : '\0');
      if (digit < 0) return std::nullopt;
      // Four bits a digit; sixteen digits, the longest use, fill the 64 bits exactly.
      value = value << 4 | uint64_t(digit);
    }
    at_ += size_t(digits);
    return value;
  }

  struct Label {
    std::optional<FourCharCode> keyword;  // «class abcd»:
    std::u16string user;                  // otherwise a user label
  };

  // A label followed by ':', or nothing with the position unchanged when there is none.
  std::optional<Label> tryLabel() {
    size_t start = at_;
    Label label;
    if (peek() == '|') {
      std::optional<std::string> text = parseDelimited('|');
      if (!text) return std::nullopt;
      // The source passed the UTF-8 check and escapes add only ASCII, so the conversion has a
      // result.
      label.user = *utf16FromUTF8(*text);
    } else if (isIdentifierStart(peek())) {
      label.user = *utf16FromUTF8(readIdentifier());
    } else if (consume("«class ")) {
      std::optional<FourCharCode> code = parseCode();
      // The position is not restored here: failed_ is set, and the message needs the place of the
      // bad code.
      if (!code) return std::nullopt;
      label.keyword = code;
    } else {
      return std::nullopt;
    }
    skipWhitespace();
    if (consume(":")) return label;
    // No colon means this was a value, such as the first item of a list, to be read again from its
    // start.
    at_ = start;
    return std::nullopt;
  }

  std::optional<Descriptor> parseContainer() {
    // Nesting costs call stack on each level, so the limit keeps deep input from exhausting it.
    if (depth_ == maxDescriptorTextDepth) {
      char limit[64];
      std::snprintf(limit, sizeof limit, "at most %zu nested lists and records",
                    maxDescriptorTextDepth);
      return fail(limit);
    }
    ++depth_;
    ++at_;
    skipWhitespace();
    std::optional<Descriptor> container;
    if (consume("}")) {
      // Empty braces give a list; a record takes at least one label.
      container = Descriptor::list();
    } else {
      size_t start = at_;
      // The first entry decides by looking ahead for a label and its colon: {true, 1} is a list,
      // while {true:1} is a record with the label "true". The entry is then parsed anew from its
      // start.
      bool isRecord = tryLabel().has_value();
      // A broken label, such as one with an unclosed bar, ends the parse here rather than being
      // tried as a list item.
      if (failed_) return std::nullopt;
      at_ = start;
      container = isRecord ? parseRecordItems() : parseListItems();
    }
    --depth_;
    return container;
  }

  // After each item: ", " and another, or the closing brace.
  bool nextItem() {
    skipWhitespace();
    // False means the closing brace or a failure, so callers must look at failed_ after the loop.
    // After a comma another item is required: "{1,}" fails at the brace with "a value".
    if (consume("}")) return false;
    if (consume(",")) {
      skipWhitespace();
      return true;
    }
    fail("',' or '}'");
    return false;
  }

  std::optional<Descriptor> parseListItems() {
    std::vector<Descriptor> items;
    do {
      std::optional<Descriptor> item = parseValue();
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    } while (nextItem());
    if (failed_) return std::nullopt;
    return Descriptor::list(std::move(items));
  }

  // User labels gather in one 'usrf' field where the first of them stands.
  std::optional<Descriptor> parseRecordItems() {
    std::vector<DescriptorField> fields;
    std::vector<Descriptor> userFields;
    std::optional<size_t> userFieldsAt;
    bool explicitUserFields = false;
    do {
      size_t labelAt = at_;
      std::optional<Label> label = tryLabel();
      // An error already recorded inside the label is more exact, so it is not replaced.
      if (!label) return !failed_ ? fail("a label and ':'") : std::nullopt;
      bool isUserField = !label->keyword;
      if (label->keyword == userFieldsKeyword) explicitUserFields = true;
      // Catches both orders: a user label after the explicit field, and the explicit field after a
      // user label. Several explicit ones may stand together, which is how such a record is
      // printed.
      if (explicitUserFields && (isUserField || userFieldsAt)) {
        at_ = labelAt;
        return fail("either user labels or «class usrf» in a record, not both");
      }
      skipWhitespace();
      std::optional<Descriptor> value = parseValue();
      if (!value) return std::nullopt;
      if (isUserField) {
        if (!userFieldsAt) {
          // Holds the place of the first label. {a:1, «class abcd»:2, b:3} makes two fields,
          // 'usrf' and then 'abcd', and the first gets the list a, 1, b, 3.
          userFieldsAt = fields.size();
          fields.push_back({userFieldsKeyword, Descriptor::list()});
        }
        userFields.push_back(Descriptor::text(std::move(label->user)));
        userFields.push_back(std::move(*value));
      } else {
        fields.push_back({*label->keyword, std::move(*value)});
      }
    } while (nextItem());
    if (failed_) return std::nullopt;
    // Filled only now, because later labels in the record may still add to the list.
    if (userFieldsAt) fields[*userFieldsAt].value = Descriptor::list(std::move(userFields));
    return Descriptor::record(std::move(fields));
  }

  std::string_view source_;
  size_t at_ = 0;
  size_t depth_ = 0;
  bool failed_ = false;
  std::string expected_;
};

}  // namespace

std::optional<Descriptor> parseDescriptorText(std::string_view source, std::string& error) {
  error.clear();
  DescriptorTextParser parser(source);
  std::optional<Descriptor> descriptor = parser.parseText();
  if (!descriptor) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%zu", parser.offset());
    // For "{1 2}" this says: expected ',' or '}' at offset 3, found '2'.
    error = "expected " + parser.expected() + " at offset " + offset + ", found " +
            describeSourceAt(source, parser.offset());
  }
  return descriptor;
}

std::optional<Descriptor> parseDescriptorValue(std::string_view source, size_t& offset,
                                               std::string& error) {
  error.clear();
  DescriptorTextParser parser(source);
  std::optional<Descriptor> descriptor = parser.parseValueAt(offset);
  // Set on both outcomes: just past the value, or where the source went wrong. The message
  // therefore leaves the number out, unlike the one for a whole text.
  offset = parser.offset();
  if (!descriptor)
    error = "expected " + parser.expected() + ", found " + describeSourceAt(source, offset);
  return descriptor;
}

std::string describeSourceAt(std::string_view source, size_t offset) {
  if (offset >= source.size()) return "end of text";
  unsigned char c = static_cast<unsigned char>(source[offset]);
  size_t end = offset + 1;
  // Takes in the continuation bytes, so that é (C3 A9) is quoted whole and not cut after its first
  // byte.
  if (c >= 0x80)
    while (end < source.size() && (static_cast<unsigned char>(source[end]) & 0xC0) == 0x80) ++end;
  std::string_view character = source.substr(offset, end - offset);
  // A tab or a malformed byte is not quoted but named by its value, such as byte 0x09 or byte
  // 0xFF.
  if ((c >= 0x80 && !findInvalidUTF8(character)) || isPrintableAscii(char(c)))
    return "'" + std::string(character) + "'";
  std::string text = "byte 0x";
  appendHex(text, c, 2);
  return text;
}

std::string descriptorText(const Descriptor& descriptor) {
  std::string out;
  appendDescriptor(out, descriptor);
  return out;
}

}  // namespace tarn
