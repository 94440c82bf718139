/*
 * Holds the tokeniser's less frequent paths, out of line from the inline string and number
 * scanning. getToken runs the inline overload on a cursor and stores the position back. Strings
 * with escapes are assembled in _accumulator by getEscapedStringToken, and numbers too long for
 * the quick path are parsed again from their text by numberFromText. Faults go through fail, which
 * records the text and returns TokenError, whereas input that merely ends too early returns
 * TokenEndOfInput and sets no error.
 */
#include "JSON3/TarnJsonTokeniser.h"

#include <cstdio>

#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/impl/TarnJsonTokeniser.h"

#include "platform/AssertionHandler.h"
#include "values/Decimal.h"
#include "values/Lexical.h"

namespace tarn {

namespace errorText = detail::errorText;

namespace {

bool isHighSurrogate(uint16_t value) { return value >= 0xD800 && value <= 0xDBFF; }
bool isLowSurrogate(uint16_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

// Encodes one code point in one to four bytes, the lead byte holding the top bits and each later
// byte six more: U+20AC becomes E2 82 AC. Surrogates are not checked for here; the caller has to
// combine or refuse them first.
void appendUTF8(std::string& out, uint32_t character) {
  if (character < 0x80) {
    out += char(character);
  } else if (character < 0x800) {
    out += char(0xC0 | character >> 6);
    out += char(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    out += char(0xE0 | character >> 12);
    out += char(0x80 | (character >> 6 & 0x3F));
    out += char(0x80 | (character & 0x3F));
  } else {
    out += char(0xF0 | character >> 18);
    out += char(0x80 | (character >> 12 & 0x3F));
    out += char(0x80 | (character >> 6 & 0x3F));
    out += char(0x80 | (character & 0x3F));
  }
}

}  // namespace

TarnJsonTokenKind TarnJsonTokeniser::getToken(Value& token) {
  TarnJsonUTF8Stream::Cursor in = _stream.cursor();
  TarnJsonTokenKind kind = getToken(token, in);
  // Stored whatever the kind, since after a fault the stream's position has to show where it was
  // found.
  _stream.setIndex(in.index());
  return kind;
}

// The text is copied into _error, so callers can pass a buffer on their own stack.
TarnJsonTokenKind TarnJsonTokeniser::fail(const char* text) {
  _error = text;
  return TokenError;
}

TarnJsonTokenKind TarnJsonTokeniser::unexpectedLiteral(const char* literal) {
  char text[48];
  std::snprintf(text, sizeof text, errorText::unexpectedLiteral, literal, literal);
  return fail(text);
}

TarnJsonTokenKind TarnJsonTokeniser::illegalStartOfToken(uint16_t unit) {
  char text[40];
  // A zero byte or a byte above 0x7F is no character of its own; it shows as \xHH so that the
  // message stays well-formed UTF-8.
  if (unit == 0 || unit > 0x7F)
    std::snprintf(text, sizeof text, errorText::illegalStartOfTokenByte, unsigned(unit & 0xFF));
  else
    std::snprintf(text, sizeof text, errorText::illegalStartOfToken, char(unit));
  return fail(text);
}

// Each round handles the byte that ended the last run, `stop`, with the stream positioned on it: a
// quote finishes the string, a control byte is a fault, and what remains is a backslash. After an
// escape the next plain run is scanned and appended, which yields the next `stop`. The accumulator
// must already hold the first run, because only what follows it is added here.
TarnJsonTokenKind TarnJsonTokeniser::getEscapedStringToken(Value& fresh, bool& heap,
                                                           uint16_t stop) {
  for (;;) {
    if (stop == '"') {
      new (&fresh) Value(stringValue(_accumulator));
      heap = fresh.holdsHeapObject();
      _stream.skip();
      return TokenString;
    }
    if (stop < 0x20) {
      char text[40];
      std::snprintf(text, sizeof text, errorText::unescapedControl, unsigned(stop));
      return fail(text);
    }
    uint16_t letter;
    if (!_stream.getNextUnichar(letter)) return TokenEndOfInput;
    if (letter == 'u') {
      // The position is still on the u, so five bytes are the u and its four digits.
      if (!_stream.haveRemainingCharacters(5)) return TokenEndOfInput;
      uint16_t value;
      if (!decodeHexQuad(value)) return fail(errorText::invalidHexQuad);
      if (isHighSurrogate(value)) {
        // The low half's backslash, u and four digits, after the digit just read.
        if (!_stream.haveRemainingCharacters(7)) return TokenEndOfInput;
        uint16_t backslash = 0, u = 0, low;
        _stream.getNextUnichar(backslash);
        _stream.getNextUnichar(u);
        // The order matters: the digits are read only once the backslash and u have matched, and
        // bad digits count as a missing low half too.
        if (backslash != '\\' || u != 'u' || !decodeHexQuad(low))
          return fail(errorText::missingLowSurrogate);
        if (!isLowSurrogate(low)) return fail(errorText::invalidLowSurrogate);
        // Each half carries ten bits: for D83D and DE00, 0x10000 + (0x3D << 10) + 0x200 gives
        // U+1F600.
        appendUTF8(_accumulator, 0x10000 + (uint32_t(value - 0xD800) << 10) + (low - 0xDC00));
      } else if (isLowSurrogate(value)) {
        return fail(errorText::invalidHighSurrogate);
      } else {
        appendUTF8(_accumulator, value);
      }
    } else {
      uint16_t character;
      if (!decodeEscapeInto(letter, character)) return TokenError;
      // One byte is enough, as the characters that decodeEscapeInto yields are all ASCII.
      _accumulator += char(character);
    }
    _stream.skip();  // the escape's last byte
    std::string_view run;
    bool wellFormed;
    // With a cursor, so that the scan is inline here as in getToken.
    Cursor in = _stream.cursor();
    bool found = in.scanSimpleString(run, wellFormed);
    _stream.setIndex(in.index());
    if (!found) return TokenEndOfInput;
    if (!wellFormed) return fail(errorText::brokenUnicode);
    // Reads the byte that ended the run without moving past it, as the next round expects.
    _stream.getUnichar(stop);
    _accumulator.append(run);
  }
}

// Handles the one-letter escapes; u never gets here because the caller takes it first. On an
// unknown letter the error is already set when this returns false.
bool TarnJsonTokeniser::decodeEscapeInto(uint16_t letter, uint16_t& character) {
  switch (letter) {
    case '"':
    case '\\':
    case '/': character = letter; return true;
    case 'b': character = '\b'; return true;
    case 'f': character = '\f'; return true;
    case 'n': character = '\n'; return true;
    case 'r': character = '\r'; return true;
    case 't': character = '\t'; return true;
    default: fail(errorText::illegalEscape); return false;
  }
}

// Starts with the position on the byte before the digits and ends on the last digit read. The
// digits shift in from the right, so 20AC builds up as 0x2, 0x20, 0x20A, 0x20AC. `value` is
// written only when all four are valid.
bool TarnJsonTokeniser::decodeHexQuad(uint16_t& value) {
  // Both callers made sure that the four bytes are there.
  uint16_t result = 0;
  for (int digit = 0; digit < 4; ++digit) {
    uint16_t unit = 0;
    _stream.getNextUnichar(unit);
    int digitValue = hexDigitValue(unit);
    if (digitValue < 0) return false;
    result = uint16_t(result << 4 | digitValue);
  }
  value = result;
  return true;
}

TarnJsonTokenKind TarnJsonTokeniser::numberFromText(size_t start, size_t end, Value& fresh,
                                                    bool& heap) {
  std::optional<Value> text = _stream.stringWithRange(start, end - start);
  std::optional<Value> decimal;
  if (text && _arena) {
    decimal = _arena->decimal(text->string());
  } else if (text) {
    std::optional<Decimal> parts = Decimal::fromText(text->string());
    if (parts) decimal = Value::decimal(*parts);
  }
  // The number's grammar was checked before, so a refusal here is a broken assumption in the
  // program and not a fault of the input; it is therefore no TokenError.
  if (!decimal)
    AssertionHandler::handleFailure("-[TarnJsonTokeniser getNumberToken:]", this,
                                    "JSON3/TarnJsonTokeniser", __LINE__,
                                    "Number text refused after its grammar was checked");
  new (&fresh) Value(std::move(*decimal));
  heap = fresh.holdsHeapObject();
  return TokenNumber;
}

// Relies on the position being back on the token's first byte: a buffer ending in "tr" gives
// TokenTrue, although the literal might still turn out wrong.
TarnJsonTokenKind TarnJsonTokeniser::unfinishedTokenKind() const noexcept {
  uint16_t unit;
  if (!_stream.getUnichar(unit)) return TokenEndOfInput;
  switch (unit) {
    case 't': return TokenTrue;
    case 'f': return TokenFalse;
    case 'n': return TokenNull;
    case '"': return TokenString;
    default: return TokenNumber;  // only a number's first byte is left: a minus sign or a digit
  }
}

}  // namespace tarn
