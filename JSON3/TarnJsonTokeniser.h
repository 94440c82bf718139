#pragma once
// Cuts the UTF-8 JSON text buffered in its stream into tokens, one per getToken call, and builds
// the value of every string and number token. It knows the lexical rules, not the structure.
//
//   TarnJsonTokeniser tokeniser;
//   tokeniser.appendData("[1.5, \"a\\n\", tr");
//   Value value;
//   tokeniser.getToken(value);      // TokenArrayStart
//   tokeniser.getToken(value);      // TokenNumber: the Decimal 1.5, mantissa 15, exponent -1
//   tokeniser.getToken(value);      // TokenValueSeparator
//   tokeniser.getToken(value);      // TokenString: value is "a" and a line feed
//   tokeniser.getToken(value);      // TokenValueSeparator
//   tokeniser.getToken(value);      // TokenEndOfInput: the position is back on the t
//   tokeniser.appendData("ue]");    // ... TokenTrue, TokenArrayEnd
//
// A token cut off by the end of the buffer gives TokenEndOfInput and is read again from its first
// byte after the next append. A lexical fault gives TokenError with the text in error() and the
// position on the faulty token's first byte; after it the tokeniser is finished with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "JSON3/TarnJsonUTF8Stream.h"
#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn {

enum TarnJsonTokenKind : int32_t {
  TokenError = -1,
  TokenEndOfInput = 0,
  TokenArrayStart = 1,
  TokenArrayEnd = 2,
  TokenObjectStart = 3,
  TokenObjectEnd = 4,
  TokenValueSeparator = 5,
  TokenKeyValueSeparator = 6,
  TokenNumber = 7,
  TokenString = 8,
  TokenTrue = 9,
  TokenFalse = 10,
  TokenNull = 11,
};

class TarnJsonTokeniser {
 public:
  TarnJsonTokeniser() = default;
  TarnJsonTokeniser(const TarnJsonTokeniser&) = delete;
  TarnJsonTokeniser& operator=(const TarnJsonTokeniser&) = delete;

  void appendData(std::string_view data) { _stream.appendData(data); }
  // As appendData, reading the caller's bytes in place until keepUnconsumedBytes().
  void borrowData(std::string_view data) { _stream.borrowData(data); }
  void keepUnconsumedBytes() { _stream.keepUnconsumedBytes(); }

  // The next token. Only for TokenString and TokenNumber is `token` written (a String, or a
  // Number of kind UnsignedInteger, SignedInteger or Decimal); the caller may take it over.
  TarnJsonTokenKind getToken(Value& token) {
    TarnJsonUTF8Stream::Cursor in = _stream.cursor();
    TarnJsonTokenKind kind = getToken(token, in);
    _stream.setIndex(in.index());
    return kind;
  }
  // The same, reading with a cursor of the stream that the caller keeps (in registers, in a
  // loop) and gives back with setCursor before anything else reads the stream.
  TarnJsonTokenKind getToken(Value& token, TarnJsonUTF8Stream::Cursor& in);
  TarnJsonUTF8Stream::Cursor cursor() const noexcept { return _stream.cursor(); }
  void setCursor(const TarnJsonUTF8Stream::Cursor& in) noexcept { _stream.setIndex(in.index()); }

  // The kind of token that the buffered bytes begin but do not finish (after getToken gave
  // TokenEndOfInput), named by its first byte; TokenEndOfInput when nothing is held back.
  TarnJsonTokenKind unfinishedTokenKind() const noexcept;

  // Where the heap parts of string and number tokens are made; by themselves when none (the
  // default). Not owned; it must outlive the tokeniser's use of it.
  void setValueArena(ValueArena* arena) noexcept { _arena = arena; }

  // The text of the last lexical fault; absent until the first.
  const std::optional<std::string>& error() const noexcept { return _error; }
  void setError(std::optional<std::string> error) { _error = std::move(error); }

 private:
  using Cursor = TarnJsonUTF8Stream::Cursor;
  TarnJsonTokenKind matchLengthRetval(Cursor& in, const char* literal, size_t length,
                                      TarnJsonTokenKind kind);
  TarnJsonTokenKind getStringToken(Cursor& in, Value& token);
  // The rest of a string whose first run ended at a backslash or a control byte; it reads with
  // the stream itself.
  TarnJsonTokenKind getEscapedStringToken(Value& token, uint16_t stop);
  bool decodeEscapeInto(uint16_t letter, uint16_t& character);
  bool decodeHexQuad(uint16_t& value);
  TarnJsonTokenKind getNumberToken(Cursor& in, Value& token);
  // Adds the digits from the position on to the mantissa and their count to `count`; `unit` gets
  // the byte after them. False when the buffer ends first.
  bool readDigits(Cursor& in, uint64_t& mantissa, size_t& count, uint16_t& unit);
  // A number of 19 digits or more, or with an exponent beyond 16 bits, read exactly from the
  // text from `start` to `end`.
  TarnJsonTokenKind numberFromText(size_t start, size_t end, Value& token);
  TarnJsonTokenKind unexpectedLiteral(const char* literal);
  TarnJsonTokenKind illegalStartOfToken(uint16_t unit);
  TarnJsonTokenKind fail(const char* text);

  static bool isDigit(uint16_t unit) noexcept { return uint16_t(unit - '0') <= 9; }
  Value stringValue(std::string_view utf8) {
    return _arena ? _arena->string(utf8) : Value::string(utf8);
  }

  TarnJsonUTF8Stream _stream;
  ValueArena* _arena = nullptr;
  std::optional<std::string> _error;
  // Strings with escapes are built here; kept from one string to the next to save allocations.
  std::string _accumulator;
};

// getToken and its plain string and number paths run for every token; they live here so that
// the parser's loop can inline them. Escapes, faults and long numbers are out of line.

[[gnu::always_inline]] inline TarnJsonTokenKind TarnJsonTokeniser::getToken(Value& token,
                                                                            Cursor& in) {
  in.skipWhitespace();
  uint16_t unit;
  if (!in.getUnichar(unit)) return TokenEndOfInput;
  const size_t start = in.index();
  TarnJsonTokenKind kind;
  switch (unit) {
    case '[': in.skip(); return TokenArrayStart;
    case ']': in.skip(); return TokenArrayEnd;
    case '{': in.skip(); return TokenObjectStart;
    case '}': in.skip(); return TokenObjectEnd;
    case ',': in.skip(); return TokenValueSeparator;
    case ':': in.skip(); return TokenKeyValueSeparator;
    case 't': kind = matchLengthRetval(in, "true", 4, TokenTrue); break;
    case 'f': kind = matchLengthRetval(in, "false", 5, TokenFalse); break;
    case 'n': kind = matchLengthRetval(in, "null", 4, TokenNull); break;
    case '"': kind = getStringToken(in, token); break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': kind = getNumberToken(in, token); break;
    case '+': return fail("Leading + is illegal in number");
    default: return illegalStartOfToken(unit);
  }
  // A token cut off is read again from its start, and a faulty one is reported there.
  if (kind <= TokenEndOfInput) in.setIndex(start);
  return kind;
}

inline TarnJsonTokenKind TarnJsonTokeniser::matchLengthRetval(Cursor& in, const char* literal,
                                                              size_t length,
                                                              TarnJsonTokenKind kind) {
  if (!in.haveRemainingCharacters(length)) return TokenEndOfInput;
  if (in.skipCharactersLength(literal, length)) return kind;
  return unexpectedLiteral(literal);
}

[[gnu::always_inline]] inline TarnJsonTokenKind TarnJsonTokeniser::getStringToken(Cursor& in,
                                                                                  Value& token) {
  in.skip();  // the opening quotation mark
  std::string_view run;
  bool wellFormed;
  if (!in.scanSimpleString(run, wellFormed)) return TokenEndOfInput;
  if (!wellFormed) return fail("Broken Unicode encoding");
  uint16_t stop = 0;
  in.getUnichar(stop);  // the scan left the position on its stop byte
  if (stop != '"') {
    _accumulator.assign(run);
    _stream.setIndex(in.index());
    TarnJsonTokenKind kind = getEscapedStringToken(token, stop);
    in.setIndex(_stream.index());
    return kind;
  }
  // Without escapes the run itself is the string: decoded once, never accumulated.
  token = stringValue(run);
  in.skip();
  return TokenString;
}

[[gnu::always_inline]] inline bool TarnJsonTokeniser::readDigits(Cursor& in, uint64_t& mantissa,
                                                                 size_t& count, uint16_t& unit) {
  static constexpr auto powersOfTen = [] {
    std::array<uint64_t, 17> powers{};
    uint64_t power = 1;
    for (uint64_t& entry : powers) entry = std::exchange(power, power * 10);
    return powers;
  }();
  unsigned chunkCount;
  uint64_t chunk;
  while (in.skipDigitsWide(chunkCount, chunk)) {
    mantissa = mantissa * powersOfTen[chunkCount] + chunk;
    count += chunkCount;
    if (chunkCount < 16) return in.getUnichar(unit);
  }
  // Within sixteen bytes of the end of the buffer: eight, then one at a time.
  if (in.skipDigits(chunkCount, chunk)) {
    mantissa = mantissa * powersOfTen[chunkCount] + chunk;
    count += chunkCount;
    if (chunkCount < 8) return in.getUnichar(unit);
  }
  // The last few bytes, one at a time.
  if (!in.getUnichar(unit)) return false;
  for (; isDigit(unit); ++count) {
    mantissa = mantissa * 10 + (unit - '0');
    if (!in.getNextUnichar(unit)) return false;
  }
  return true;
}

[[gnu::always_inline]] inline TarnJsonTokenKind TarnJsonTokeniser::getNumberToken(Cursor& in,
                                                                                  Value& token) {
  const size_t start = in.index();
  uint16_t unit;
  if (!in.getUnichar(unit)) return TokenEndOfInput;
  const bool negative = unit == '-';
  if (negative && !in.getNextUnichar(unit)) return TokenEndOfInput;
  const bool leadingZero = unit == '0';
  if (leadingZero) {
    if (!in.getNextUnichar(unit)) return TokenEndOfInput;
    if (isDigit(unit)) return fail("Leading zero is illegal in number");
  }
  // The mantissa is built in the pass that checks the grammar. From 19 digits on it may wrap,
  // but then the number is read from its text instead.
  uint64_t mantissa = 0;
  size_t digitCount = 0;
  if (!leadingZero && !readDigits(in, mantissa, digitCount, unit)) return TokenEndOfInput;
  // Exponents are held wide, so that one beyond 16 bits is seen rather than wrapped.
  int64_t exponent = 0;
  const bool fraction = unit == '.';
  if (fraction) {
    in.skip();
    size_t fractionDigits = 0;
    if (!readDigits(in, mantissa, fractionDigits, unit)) return TokenEndOfInput;
    if (fractionDigits == 0) return fail("No digits after decimal point");
    digitCount += fractionDigits;
    exponent = -int64_t(fractionDigits);
  }
  const bool explicitExponent = unit == 'e' || unit == 'E';
  if (explicitExponent) {
    if (!in.getNextUnichar(unit)) return TokenEndOfInput;
    const bool negativeExponent = unit == '-';
    if ((negativeExponent || unit == '+') && !in.getNextUnichar(unit)) return TokenEndOfInput;
    // Saturates far beyond 16 bits and far within 64.
    constexpr int64_t saturated = 1'000'000'000;
    int64_t value = 0;
    size_t exponentDigits = 0;
    for (; isDigit(unit); ++exponentDigits) {
      if (value < saturated) value = value * 10 + (unit - '0');
      if (!in.getNextUnichar(unit)) return TokenEndOfInput;
    }
    if (exponentDigits == 0) return fail("No digits in exponent");
    exponent += negativeExponent ? -value : value;
  }
  if (negative && !leadingZero && digitCount == 0) return fail("No digits after initial minus");

  if (digitCount >= 19 || exponent < INT16_MIN || exponent > INT16_MAX)
    return numberFromText(start, in.index(), token);
  if (fraction || explicitExponent)
    token = Value::decimal(mantissa, int16_t(exponent), negative);
  else if (negative)
    token = Value::signedInteger(-int64_t(mantissa));
  else
    token = Value::unsignedInteger(mantissa);
  return TokenNumber;
}

}  // namespace tarn
