#pragma once
// Every error text of the reader in one table: the tokeniser's lexical faults, the stream parser's
// structural ones and the front's (the names of tokens and places in "Token 'number' not
// expected after array value" are the grammar's, JSON3/grammar/Grammar.h). For the reader's own
// sources only.

#include <cstddef>
#include <string>

namespace tarn::detail::errorText {

// Lexical faults, each where the tokeniser finds it.
inline constexpr char leadingPlus[] = "Leading + is illegal in number";
inline constexpr char leadingZero[] = "Leading zero is illegal in number";
inline constexpr char noFractionDigits[] = "No digits after decimal point";
inline constexpr char noExponentDigits[] = "No digits in exponent";
inline constexpr char noDigitsAfterMinus[] = "No digits after initial minus";
inline constexpr char brokenUnicode[] = "Broken Unicode encoding";
inline constexpr char illegalEscape[] = "Illegal escape character";
inline constexpr char invalidHexQuad[] = "Invalid hex quad";
inline constexpr char missingLowSurrogate[] = "Missing low character in surrogate pair";
inline constexpr char invalidLowSurrogate[] = "Invalid low character in surrogate pair";
inline constexpr char invalidHighSurrogate[] = "Invalid high character in surrogate pair";
// printf formats: the literal twice; a byte as a character, or as \xHH when it is none; a
// control byte's value.
inline constexpr char unexpectedLiteral[] = "Expected '%s' after initial '%.1s'";
inline constexpr char illegalStartOfToken[] = "Illegal start of token [%c]";
inline constexpr char illegalStartOfTokenByte[] = "Illegal start of token [\\x%02X]";
inline constexpr char unescapedControl[] = "Unescaped control character [0x%.2X]";

// Structure.
inline constexpr char maxDepth[] = "Input depth exceeds max depth";
// The front's: a text that ends before its document does, and no text at all.
inline constexpr char unexpectedEndOfInput[] = "Unexpected end of input";
inline constexpr char inputWasNil[] = "Input was 'nil'";
// A tree read under a MemoryBudget that would pass it; the bound in bytes.
inline std::string memoryBound(size_t bytes) {
  return "The document's tree would take more than " + std::to_string(bytes) + " bytes of memory";
}

// A token that the grammar does not take where it stands; `where` is the parser state's name
// ("after object key").
inline std::string notExpected(const char* token, const char* where) {
  return std::string("Token '") + token + "' not expected " + where;
}

}  // namespace tarn::detail::errorText
