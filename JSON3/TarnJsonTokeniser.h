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
// byte after the next append. A lexical fault gives TokenError with the text in error(), the
// position where the fault was found (nothing is rewound) and faultyTokenStart() on the token's
// first byte; after it the tokeniser is finished with.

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
  // The stream's setKnownWellFormed: the buffered bytes from the position on are known to be
  // well-formed UTF-8 until the next append.
  void setKnownWellFormed(bool known) noexcept { _stream.setKnownWellFormed(known); }

  // The next token. Only for TokenString and TokenNumber is `token` written (a String, or a
  // Number of kind UnsignedInteger, SignedInteger or Decimal); the caller may take it over.
  TarnJsonTokenKind getToken(Value& token);
  // The same, reading with a cursor of the stream that the caller keeps (in registers, in a
  // loop) and gives back with setCursor before anything else reads the stream. Inline in the
  // reader's own sources (JSON3/impl/TarnJsonTokeniser.h), with the plain string and number paths.
  inline TarnJsonTokenKind getToken(Value& token, TarnJsonUTF8Stream::Cursor& in);
  // getToken's own steps after the token's first byte, for a reader that already knows it (the
  // cursor on that byte): a string ('"'), a number ('-' or a digit), or the literal that `kind`
  // names (true, false or null). A token cut off or faulty leaves the cursor anywhere in it.
  // A string or number read whole is made in `fresh`, which holds no heap object (or is raw
  // memory): it is written over, not released, so that a reader's slot is stored once and never
  // read back; `heap` says whether the token's Value holds a heap object. A token cut off or
  // faulty leaves `fresh` as it was.
  inline TarnJsonTokenKind getStringToken(TarnJsonUTF8Stream::Cursor& in, Value& fresh, bool& heap);
  inline TarnJsonTokenKind getNumberToken(TarnJsonUTF8Stream::Cursor& in, Value& fresh, bool& heap);
  inline TarnJsonTokenKind getLiteralToken(TarnJsonUTF8Stream::Cursor& in, TarnJsonTokenKind kind);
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
  // A caller's own text (a copy) in its place, or none: what error() gives until the next fault.
  void setError(std::optional<std::string> error) { _error = std::move(error); }
  // Where the token of the last TokenError from getToken began, as a position of the stream.
  size_t faultyTokenStart() const noexcept { return _faultyTokenStart; }

 private:
  using Cursor = TarnJsonUTF8Stream::Cursor;
  inline TarnJsonTokenKind matchLengthRetval(Cursor& in, const char* literal, size_t length,
                                             TarnJsonTokenKind kind);
  // The rest of a string whose first run ended at a backslash or a control byte; it reads with
  // the stream itself. Made in `fresh`, as getStringToken makes it.
  TarnJsonTokenKind getEscapedStringToken(Value& fresh, bool& heap, uint16_t stop);
  bool decodeEscapeInto(uint16_t letter, uint16_t& character);
  bool decodeHexQuad(uint16_t& value);
  // Adds the digits from the position on to the mantissa and their count to `count`; `unit` gets
  // the byte after them. False when the buffer ends first.
  inline bool readDigits(Cursor& in, uint64_t& mantissa, size_t& count, uint16_t& unit);
  // A number of 19 digits or more, or with an exponent beyond 16 bits, read exactly from the
  // text from `start` to `end`; made in `fresh`, as getNumberToken makes it.
  TarnJsonTokenKind numberFromText(size_t start, size_t end, Value& fresh, bool& heap);
  // A string or number token read by `get` into `token`, which may hold anything.
  template <typename Get>
  TarnJsonTokenKind readInto(Value& token, Get get);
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
  size_t _faultyTokenStart = 0;
  // Strings with escapes are built here; kept from one string to the next to save allocations.
  std::string _accumulator;
};

}  // namespace tarn
