#include "host/codec/DescriptorTextParser.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/codec/DescriptorSink.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "host/text/TextEncoding.h"
#include "values/Lexical.h"

namespace tarn {

namespace {

// Characters an excerpt keeps of a long piece of source.
constexpr size_t excerptCharacters = 32;

// Every one of them a double exactly.
constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// AppleScript's keywords match without regard to case.
bool isKeyword(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  // Setting bit 0x20 lowers an ASCII capital ('T' 0x54 becomes 't' 0x74) and leaves small letters
  // as they are, so `keyword` has to be given in lower case.
  for (size_t i = 0; i < word.size(); ++i)
    if ((word[i] | 0x20) != keyword[i]) return false;
  return true;
}

// Reads the whole value in one pass, its nodes into the sink as they are read: text without
// escapes goes from the source straight into the sink, escaped text through one scratch text.
// Once it has failed, what the sink was sent is no value. Made for the codec's unpacker too,
// whose calls are then direct and mostly inline.
template <typename Sink>
class DescriptorTextParser {
 public:
  DescriptorTextParser(std::string_view source, Sink& sink) : source_(source), sink_(sink) {}

  // The whole source: whitespace, one value, whitespace.
  bool parseText() {
    if (!checkUTF8()) return false;
    skipWhitespace();
    if (!parseValue()) return false;
    skipWhitespace();
    if (at_ != source_.size()) return fail("end of text");
    return true;
  }

  // One value that starts at `offset`; the rest of the source is the caller's.
  bool parseValueAt(size_t offset) {
    at_ = std::min(offset, source_.size());
    return checkUTF8() && parseValue();
  }

  // Where parsing stopped: just past the value, or where the source went wrong.
  size_t offset() const { return at_; }
  // What the failure expected, such as "a value" or "',' or '}'".
  const std::string& expected() const { return expected_; }

 private:
  bool checkUTF8() {
    // Covers everything from the position to the end of the source, so in parseValueAt a bad byte
    // beyond the value fails the call too.
    std::optional<size_t> bad = findInvalidUTF8(source_.substr(at_));
    if (!bad) return true;
    // The result counts from the start of the substring, so it is added to the position rather
    // than assigned.
    at_ += *bad;
    fail("UTF-8 text");
    return false;
  }

  // The position stays where the source went wrong, for the entries to report.
  bool fail(std::string_view expected) {
    expected_ = expected;
    failed_ = true;
    return false;
  }

  // The same, for a part of a value (a text, a code) that the caller gives up on.
  std::nullopt_t failPart(std::string_view expected) {
    fail(expected);
    return std::nullopt;
  }

  bool atEnd() const { return at_ >= source_.size(); }
  // The end reads as '\0', which matches none of the characters the readers look for, so they need
  // no separate end test. A NUL byte in the source looks the same.
  char peek() const { return atEnd() ? '\0' : source_[at_]; }
  bool startsWith(std::string_view text) const {
    // The length is compared first so that memcmp stays inside the source.
    return source_.size() - at_ >= text.size() &&
           std::memcmp(source_.data() + at_, text.data(), text.size()) == 0;
  }
  bool consume(std::string_view text) {
    if (!startsWith(text)) return false;
    at_ += text.size();
    return true;
  }

  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skipWhitespace() {
    while (!atEnd()) {
      char c = source_[at_];
      if (isBlank(c))
        ++at_;
      else if (c == '\xC2' && startsWith("\xC2\xAC"))  // ¬, AppleScript's line continuation
        at_ += 2;
      else
        return;
    }
  }

  // May return an empty view when no identifier stands here; the caller checks the first character
  // or compares the word. The view points into the source, so it outlives changes to the scratch
  // text.
  std::string_view readIdentifier() {
    const size_t start = at_;
    const char* const text = source_.data();
    const size_t size = source_.size();
    size_t at = at_;
    while (at < size && isIdentifierPart(text[at])) ++at;
    at_ = at;
    return {text + start, at - start};
  }

  // Inline in the loops over a container's items; a container is a call of its own.
  [[gnu::always_inline]] bool parseValue() {
    char c = peek();
    if (c == '{') return parseContainer();
    if (c == '"') {
      std::optional<std::string_view> text = parseDelimited('"');
      if (!text) return false;
      sink_.text(*text);
      return true;
    }
    if (c == '-' || isDecimalDigit(c)) return parseNumber();
    if (startsWith(openChevron)) return parseChevron();
    if (isIdentifierStart(c)) return parseWord();
    return fail("a value");
  }

  // The word and nothing of an identifier after it, taken when it is there.
  bool consumeWord(std::string_view word) {
    if (!startsWith(word)) return false;
    const size_t end = at_ + word.size();
    if (end < source_.size() && isIdentifierPart(source_[end])) return false;
    at_ = end;
    return true;
  }

  [[gnu::noinline]] bool parseWord() {
    // The printer's spellings compared whole first; any case and blanks as AppleScript reads them
    // after that.
    if (consumeWord("true")) {
      sink_.boolean(true);
      return true;
    }
    if (consumeWord("false")) {
      sink_.boolean(false);
      return true;
    }
    if (consumeWord("missing value")) {
      sink_.type(missingValueCode);
      return true;
    }
    size_t start = at_;
    std::string_view word = readIdentifier();
    if (isKeyword(word, "true") || isKeyword(word, "false")) {
      sink_.boolean(word.size() == 4);
      return true;
    }
    if (isKeyword(word, "null")) {
      sink_.null();
      return true;
    }
    if (isKeyword(word, "missing")) {
      skipWhitespace();
      if (isKeyword(readIdentifier(), "value")) {
        sink_.type(missingValueCode);
        return true;
      }
      at_ = start;
      return fail("a value");
    }
    if (isKeyword(word, "date")) {
      skipWhitespace();
      if (peek() != '"') return fail("the text of the date");
      std::optional<std::string_view> text = parseDelimited('"');
      if (!text) return false;
      sink_.date(*text);
      return true;
    }
    at_ = start;
    return fail("a value");
  }

  // Text between delimiters ('"' for text, '|' for a label) with its escapes resolved: a view of
  // the source when it has none, else of the parser's scratch text, valid until the next call.
  std::optional<std::string_view> parseDelimited(char delimiter) {
    ++at_;
    const char* rest = source_.data() + at_;
    const size_t left = source_.size() - at_;
    // The first delimiter found may itself be escaped. In `"a\"b"` the run up to it is `a\`, which
    // holds a backslash, so the text goes to parseEscaped, which starts again from the same
    // position.
    const auto* close = static_cast<const char*>(std::memchr(rest, delimiter, left));
    const size_t run = close ? size_t(close - rest) : left;
    if (close && !std::memchr(rest, '\\', run)) {
      at_ += run + 1;
      return std::string_view(rest, run);
    }
    return parseEscaped(delimiter);
  }

  // Runs between escapes go into the scratch text whole; the closing delimiter found once is
  // looked for again only when an escape stood on it.
  [[gnu::noinline]] std::optional<std::string_view> parseEscaped(char delimiter) {
    scratch_.clear();
    const char* const text = source_.data();
    const size_t size = source_.size();
    const char* close = nullptr;
    bool closeSought = false;  // once none is found, there is none further on
    while (true) {
      if (!closeSought || (close && close < text + at_)) {
        close = static_cast<const char*>(std::memchr(text + at_, delimiter, size - at_));
        closeSought = true;
      }
      const size_t runEnd = close ? size_t(close - text) : size;
      const auto* escape = static_cast<const char*>(std::memchr(text + at_, '\\', runEnd - at_));
      const size_t stop = escape ? size_t(escape - text) : runEnd;
      scratch_.append(text + at_, stop - at_);
      at_ = stop;
      if (!escape) {
        if (!close) return failPart(delimiter == '"' ? "'\"'" : "'|'");
        ++at_;
        return std::string_view(scratch_);
      }
      ++at_;
      switch (peek()) {
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case '\\': scratch_ += '\\'; break;
        default:
          if (peek() != delimiter || atEnd())
            return failPart(delimiter == '"' ? "one of \" \\ n r t after '\\'"
                                             : "one of | \\ n r t after '\\'");
          scratch_ += delimiter;
      }
      ++at_;
    }
  }

  // An integer of up to 18 digits, and a real with a point and no exponent, are read as their
  // digits are passed: a real of up to 15 digits as its digits over a power of ten (both exact,
  // so that one division rounds it as the library does), a longer one by the library. Any other
  // number is read again from its start.
  [[gnu::always_inline]] bool parseNumber() {
    const size_t start = at_;
    const char* const text = source_.data();
    const size_t size = source_.size();
    size_t at = at_;
    const bool negative = text[at] == '-';
    at += negative;
    const size_t firstDigit = at;
    uint64_t magnitude = 0;
    while (at < size && isDecimalDigit(text[at]))
      magnitude = magnitude * 10 + uint64_t(text[at++] - '0');
    const size_t digits = at - firstDigit;
    char next = at < size ? text[at] : '\0';
    if (digits > 0 && digits <= 18 && next != '.' && !isIdentifierPart(next)) [[likely]] {
      at_ = at;
      sink_.integer(negative ? -int64_t(magnitude) : int64_t(magnitude));
      return true;
    }
    if (digits > 0 && next == '.') {
      const size_t firstFraction = ++at;
      while (at < size && isDecimalDigit(text[at]))
        magnitude = magnitude * 10 + uint64_t(text[at++] - '0');
      const size_t fractionDigits = at - firstFraction;
      next = at < size ? text[at] : '\0';
      if (fractionDigits > 0 && !isIdentifierPart(next)) {
        double real = 0;
        if (digits + fractionDigits <= 15) {
          real = double(magnitude) / powersOfTen[fractionDigits];
          if (negative) real = -real;
        } else if (std::from_chars(text + start, text + at, real).ec != std::errc()) {
          at_ = start;
          return parseOtherNumber();
        }
        at_ = at;
        sink_.real(real);
        return true;
      }
    }
    at_ = start;
    return parseOtherNumber();
  }

  [[gnu::noinline]] bool parseOtherNumber() {
    size_t start = at_;
    if (peek() == '-') ++at_;
    if (!isDecimalDigit(peek())) return fail("a digit");
    while (isDecimalDigit(peek())) ++at_;
    bool isReal = false;
    if (peek() == '.') {
      isReal = true;
      ++at_;
      if (!isDecimalDigit(peek())) return fail("a digit after the decimal point");
      while (isDecimalDigit(peek())) ++at_;
    }
    if (peek() == 'E' || peek() == 'e') {
      isReal = true;
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!isDecimalDigit(peek())) return fail("a digit in the exponent");
      while (isDecimalDigit(peek())) ++at_;
    }
    if (isIdentifierPart(peek())) return fail("the end of the number");
    const char* first = source_.data() + start;
    const char* last = source_.data() + at_;
    if (!isReal) {
      int64_t integer = 0;
      if (std::from_chars(first, last, integer).ec == std::errc()) {
        sink_.integer(integer);
        return true;
      }
      // Beyond 64 bits an integer becomes a real, as AppleScript makes it one.
    }
    double real = 0;
    if (std::from_chars(first, last, real).ec != std::errc()) {
      at_ = start;
      return fail("a number within the range of a real");
    }
    sink_.real(real);
    return true;
  }

  // «class abcd», «class 0x0000000A», «data utxt0041», «data doub3FF8000000000000»
  [[gnu::noinline]] bool parseChevron() {
    size_t start = at_;
    at_ += openChevron.size();
    if (consume("class ")) {
      std::optional<FourCharCode> code = parseCode();
      if (!code) return false;
      sink_.type(*code);
      return true;
    }
    if (consume("data utxt")) {
      std::u16string units;
      while (!startsWith(closeChevron)) {
        std::optional<uint64_t> unit = parseHex(4);
        if (!unit) return fail("four hex digits or '»'");
        units += char16_t(*unit);
      }
      at_ += closeChevron.size();
      if (hasLoneSurrogate(units))
        sink_.textUnits(units);
      else
        sink_.text(utf8FromUTF16(units));
      return true;
    }
    if (consume("data doub")) {
      std::optional<uint64_t> bits = parseHex(16);
      if (!bits) return fail("sixteen hex digits");
      if (!consume(closeChevron)) return fail("'»'");
      sink_.real(std::bit_cast<double>(*bits));
      return true;
    }
    at_ = start;
    return fail(
        "«class …», «data utxt…» or "
        "«data doub…»");
  }

  // After "«class ": four printable ASCII characters or 0x and eight hex digits, then "»".
  std::optional<FourCharCode> parseCode() {
    std::string_view rest = source_.substr(at_);
    if (rest.size() >= 4 + closeChevron.size() && rest.substr(4).starts_with(closeChevron)) {
      FourCharCode code = 0;
      for (size_t i = 0; i < 4; ++i) {
        if (!isPrintableAsciiCharacter(rest[i])) return failPart("a printable ASCII character");
        code = code << 8 | uint8_t(rest[i]);
        ++at_;
      }
      at_ += closeChevron.size();
      return code;
    }
    if (consume("0x")) {
      std::optional<uint64_t> code = parseHex(8);
      if (!code) return failPart("eight hex digits");
      if (!consume(closeChevron)) return failPart("'»'");
      return FourCharCode(*code);
    }
    return failPart("a four-character code and '»'");
  }

  // Exactly `digits` hex digits, or nothing with the position unchanged.
  std::optional<uint64_t> parseHex(int digits) {
    uint64_t value = 0;
    for (int i = 0; i < digits; ++i) {
      // Past the end a '\0' stands in, which is no hex digit, so truncated input ends as a failure
      // rather than a read beyond the source.
      int digit = hexDigitValue(i < int(source_.size() - at_) ? source_[at_ + size_t(i)] : '\0');
      if (digit < 0) return std::nullopt;
      value = value << 4 | uint64_t(digit);
    }
    at_ += size_t(digits);
    return value;
  }

  struct Label {
    std::optional<FourCharCode> keyword;  // «class abcd»:
    std::string_view user;                // otherwise a user label's text, valid until the next
  };

  // A label followed by ':', or nothing with the position unchanged when there is none.
  std::optional<Label> tryLabel() {
    size_t start = at_;
    Label label;
    if (peek() == '|') {
      std::optional<std::string_view> text = parseDelimited('|');
      if (!text) return std::nullopt;
      label.user = *text;
    } else if (isIdentifierStart(peek())) {
      label.user = readIdentifier();
    } else if (consume("«class ")) {
      std::optional<FourCharCode> code = parseCode();
      if (!code) return std::nullopt;
      label.keyword = code;
    } else {
      return std::nullopt;
    }
    skipWhitespace();
    if (consume(":")) return label;
    at_ = start;
    return std::nullopt;
  }

  [[gnu::noinline]] bool parseContainer() {
    if (depth_ == maxDescriptorTextDepth) {
      char limit[64];
      std::snprintf(limit, sizeof limit, "at most %zu nested lists and records",
                    maxDescriptorTextDepth);
      return fail(limit);
    }
    ++depth_;
    ++at_;
    skipWhitespace();
    bool parsed = true;
    if (consume("}")) {
      sink_.openList();
      sink_.closeList();
    } else {
      // A label first makes a record.
      std::optional<Label> label = tryLabel();
      if (failed_) return false;
      parsed = label ? parseRecordItems(*label) : parseListItems();
    }
    --depth_;
    return parsed;
  }

  // After each item: ", " and another, or the closing brace; the separator that the printer
  // writes is taken at once.
  [[gnu::always_inline]] bool nextItem() {
    if (source_.size() - at_ >= 2 && source_[at_] == ',' && source_[at_ + 1] == ' ') [[likely]] {
      at_ += 2;
      if (!atEnd() && (isBlank(source_[at_]) || source_[at_] == '\xC2')) skipWhitespace();
      return true;
    }
    skipWhitespace();
    if (consume("}")) return false;
    if (consume(",")) {
      skipWhitespace();
      return true;
    }
    fail("',' or '}'");
    return false;
  }

  bool parseListItems() {
    sink_.openList();
    do {
      if (!parseValue()) return false;
    } while (nextItem());
    if (failed_) return false;
    sink_.closeList();
    return true;
  }

  // Parsing starts just past the first label, which a record cannot have wrong. Its user labels
  // gather in one 'usrf' field where the first of them stands, as the sink makes of them; one
  // written «class usrf» is that field itself, and goes with no user label.
  bool parseRecordItems(Label first) {
    sink_.openRecord();
    bool explicitUserFields = false, userLabels = false;
    std::optional<Label> label = first;
    size_t labelAt = at_;
    while (true) {
      if (!label) return !failed_ ? fail("a label and ':'") : false;
      const bool isUserField = !label->keyword;
      if (label->keyword == userFieldsKeyword) explicitUserFields = true;
      if (explicitUserFields && (isUserField || userLabels)) {
        at_ = labelAt;
        return fail("either user labels or «class usrf» in a record, not both");
      }
      userLabels = userLabels || isUserField;
      if (isUserField)
        sink_.userField(label->user);
      else
        sink_.keywordField(*label->keyword);
      skipWhitespace();
      if (!parseValue()) return false;
      if (!nextItem()) break;
      labelAt = at_;
      label = tryLabel();
    }
    if (failed_) return false;
    sink_.closeRecord();
    return true;
  }

  std::string_view source_;
  Sink& sink_;
  size_t at_ = 0;
  size_t depth_ = 0;
  bool failed_ = false;
  std::string expected_;
  std::string scratch_;
};

}  // namespace

bool parseDescriptorText(std::string_view source, DescriptorSink& sink, std::string& error) {
  error.clear();
  size_t offset = 0;
  std::string expected;
  auto parse = [&](auto& parser) {
    const bool parsed = parser.parseText();
    offset = parser.offset();
    expected = parser.expected();
    return parsed;
  };
  bool parsed;
  if (auto* unpacker = dynamic_cast<ValueUnpacker*>(&sink)) {
    DescriptorTextParser parser(source, *unpacker);
    parsed = parse(parser);
  } else {
    DescriptorTextParser parser(source, sink);
    parsed = parse(parser);
  }
  if (parsed) return true;
  const TextPosition position = textPositionOf(source, offset);
  char place[64];
  std::snprintf(place, sizeof place, "line %zu, column %zu: ", position.line, position.column);
  error = place + ("expected " + expected) + ", found " + describeSourceAt(source, offset);
  return false;
}

std::optional<Descriptor> parseDescriptorText(std::string_view source, std::string& error) {
  DescriptorTreeSink tree;
  if (!parseDescriptorText(source, tree, error)) return std::nullopt;
  return tree.descriptor();
}

std::optional<Descriptor> parseDescriptorValue(std::string_view source, size_t& offset,
                                               std::string& error) {
  error.clear();
  DescriptorTreeSink tree;
  DescriptorTextParser<DescriptorSink> parser(source, tree);
  const bool parsed = parser.parseValueAt(offset);
  offset = parser.offset();
  if (parsed) return tree.descriptor();
  error = "expected " + parser.expected() + ", found " + describeSourceAt(source, offset);
  return std::nullopt;
}

std::string describeSourceAt(std::string_view source, size_t offset) {
  if (offset >= source.size()) return "end of text";
  unsigned char c = static_cast<unsigned char>(source[offset]);
  size_t end = offset + 1;
  if (c >= 0x80)
    while (end < source.size() && isContinuationByte(source[end])) ++end;
  std::string_view character = source.substr(offset, end - offset);
  if ((c >= 0x80 && !findInvalidUTF8(character)) || isPrintableAsciiCharacter(char(c)))
    return "'" + std::string(character) + "'";
  return describeByte(c);
}

std::string quotedExcerpt(std::string_view text) {
  // Up to where character excerptCharacters + 1 starts.
  size_t end = 0;
  // Counts only bytes that start a character, so the cut cannot split one. A text of 32 characters
  // runs to the end and is quoted whole; with 33 the loop stops at the start of the last.
  for (size_t characters = 0; end < text.size(); ++end)
    if (!isContinuationByte(text[end]) && characters++ == excerptCharacters) break;
  if (end == text.size()) return "'" + std::string(text) + "'";
  // The count is the size of the whole text in bytes, not characters: 33 times é gives 32 of them
  // and "(66 bytes)".
  return "'" + std::string(text.substr(0, end)) + "...' (" + std::to_string(text.size()) +
         " bytes)";
}

}  // namespace tarn
