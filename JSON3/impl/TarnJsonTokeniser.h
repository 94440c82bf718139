#pragma once
// The tokeniser's getToken with its plain string and number paths: they run for every token, so
// they are inline, for the stream parser's loop and the tokeniser itself. Escapes, faults and
// long numbers are out of line. For the reader's own sources only.

#include <array>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "JSON3/TarnJsonTokeniser.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/impl/TarnJsonUTF8Stream.h"

namespace tarn {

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
    case 't': kind = getLiteralToken(in, TokenTrue); break;
    case 'f': kind = getLiteralToken(in, TokenFalse); break;
    case 'n': kind = getLiteralToken(in, TokenNull); break;
    case '"':
      kind = readInto(token,
                      [&](Value& fresh, bool& heap) { return getStringToken(in, fresh, heap); });
      break;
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
    case '9':
      kind = readInto(token,
                      [&](Value& fresh, bool& heap) { return getNumberToken(in, fresh, heap); });
      break;
    case '+': kind = fail(detail::errorText::leadingPlus); break;
    default: kind = illegalStartOfToken(unit); break;
  }
  // A token cut off is read again from its start; after a fault the position stays where it
  // was found, and the token's start is kept for the error's offset.
  if (kind == TokenEndOfInput) in.setIndex(start);
  if (kind == TokenError) [[unlikely]]
    _faultyTokenStart = start;
  return kind;
}

template <typename Get>
[[gnu::always_inline]] inline TarnJsonTokenKind TarnJsonTokeniser::readInto(Value& token, Get get) {
  Value read;
  bool heap;
  TarnJsonTokenKind kind = get(read, heap);
  if (kind == TokenString || kind == TokenNumber) token = std::move(read);
  return kind;
}

inline TarnJsonTokenKind TarnJsonTokeniser::matchLengthRetval(Cursor& in, const char* literal,
                                                              size_t length,
                                                              TarnJsonTokenKind kind) {
  if (!in.haveRemainingCharacters(length)) return TokenEndOfInput;
  if (in.skipCharactersLength(literal, length)) return kind;
  return unexpectedLiteral(literal);
}

[[gnu::always_inline]] inline TarnJsonTokenKind TarnJsonTokeniser::getLiteralToken(
    Cursor& in, TarnJsonTokenKind kind) {
  switch (kind) {
    case TokenTrue: return matchLengthRetval(in, "true", 4, kind);
    case TokenFalse: return matchLengthRetval(in, "false", 5, kind);
    default: return matchLengthRetval(in, "null", 4, kind);
  }
}

[[gnu::always_inline]] inline TarnJsonTokenKind TarnJsonTokeniser::getStringToken(Cursor& in,
                                                                                  Value& fresh,
                                                                                  bool& heap) {
  in.skip();  // the opening quotation mark
  std::string_view run;
  bool wellFormed;
  if (!in.scanSimpleString(run, wellFormed)) return TokenEndOfInput;
  if (!wellFormed) return fail(detail::errorText::brokenUnicode);
  uint16_t stop = 0;
  in.getUnichar(stop);  // the scan left the position on its stop byte
  if (stop != '"') {
    _accumulator.assign(run);
    _stream.setIndex(in.index());
    TarnJsonTokenKind kind = getEscapedStringToken(fresh, heap, stop);
    in.setIndex(_stream.index());
    return kind;
  }
  // Without escapes the run itself is the string: decoded once, never accumulated.
  new (&fresh) Value(stringValue(run));
  heap = run.size() > Value::maxInlineStringLength;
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
                                                                                  Value& fresh,
                                                                                  bool& heap) {
  const size_t start = in.index();
  uint16_t unit;
  if (!in.getUnichar(unit)) return TokenEndOfInput;
  const bool negative = unit == '-';
  if (negative && !in.getNextUnichar(unit)) return TokenEndOfInput;
  const bool leadingZero = unit == '0';
  if (leadingZero) {
    if (!in.getNextUnichar(unit)) return TokenEndOfInput;
    if (isDigit(unit)) return fail(detail::errorText::leadingZero);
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
    if (fractionDigits == 0) return fail(detail::errorText::noFractionDigits);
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
    if (exponentDigits == 0) return fail(detail::errorText::noExponentDigits);
    exponent += negativeExponent ? -value : value;
  }
  if (negative && !leadingZero && digitCount == 0)
    return fail(detail::errorText::noDigitsAfterMinus);

  if (digitCount >= 19 || exponent < INT16_MIN || exponent > INT16_MAX)
    return numberFromText(start, in.index(), fresh, heap);
  if (fraction || explicitExponent)
    new (&fresh) Value(Value::decimal(mantissa, int16_t(exponent), negative));
  else if (negative)
    new (&fresh) Value(Value::signedInteger(-int64_t(mantissa)));
  else
    new (&fresh) Value(Value::unsignedInteger(mantissa));
  heap = false;
  return TokenNumber;
}

}  // namespace tarn
