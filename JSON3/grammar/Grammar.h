#pragma once
// JSON's grammar, once: the eleven places of the stream parser (its states), what each accepts,
// where each token moves the reader, what the end of the input means there, and the place's name
// for the error texts. The state classes are made from this table (each place's instance in
// JSON3/impl/TarnJsonStreamParserState.h), and the walk that reads a text
// (JSON3/reading/GrammarWalk.h) is generated from it at compile time. For the reader's own
// sources only.
//
//   static_assert(accepts(Place::ArrayGotValue, TokenValueSeparator));
//   static_assert(rule(Place::ArrayGotValue).next[TokenValueSeparator] == Place::ArrayNeedValue);

#include <array>
#include <cstdint>
#include <initializer_list>

#include "JSON3/TarnJsonParseStatus.h"
#include "JSON3/TarnJsonTokeniser.h"

namespace tarn::detail {

// The places, in the order of the state classes; None stands for "no move" in a rule's `next`.
enum class Place : uint8_t {
  Start,
  Complete,
  Error,
  ObjectStart,
  ObjectGotKey,
  ObjectSeparator,
  ObjectGotValue,
  ObjectNeedKey,
  ArrayStart,
  ArrayGotValue,
  ArrayNeedValue,
  None,
};
inline constexpr size_t placeCount = size_t(Place::None);

// Which container a value read at a place goes into.
enum class Holder : uint8_t { Document, Element, MemberValue };

struct Rule {
  uint32_t accepted = 0;  // one bit per token kind
  // Where each token kind from 0 to 11 moves the reader; for an opening bracket the reader goes
  // into the container instead (ArrayStart, ObjectStart) and this is where it goes once the
  // container has closed.
  std::array<Place, TokenNull + 1> next = filled(Place::None);
  TarnJsonParseStatus statusAtEnd = ParseWaiting;
  bool needKey = false;  // a string here is an object key
  Holder holder = Holder::Document;
  const char* name = "<aaiie!>";

  static constexpr std::array<Place, TokenNull + 1> filled(Place place) {
    std::array<Place, TokenNull + 1> next{};
    next.fill(place);
    return next;
  }
};

constexpr uint32_t tokens(std::initializer_list<TarnJsonTokenKind> kinds) {
  uint32_t set = 0;
  for (TarnJsonTokenKind kind : kinds) set |= uint32_t(1) << kind;
  return set;
}

namespace rules {
// What may stand where a value goes.
inline constexpr uint32_t valueTokens = tokens({TokenArrayStart, TokenObjectStart, TokenNumber,
                                                TokenString, TokenTrue, TokenFalse, TokenNull});

// Start: a closing bracket that takes the reader back here ends the document; a token that
// starts no document is a fault.
constexpr Rule start() {
  Rule rule{.accepted = tokens({TokenArrayStart, TokenObjectStart}),
            .next = Rule::filled(Place::Error),
            .name = "before outer-most array or object"};
  rule.next[TokenEndOfInput] = Place::None;
  rule.next[TokenArrayStart] = Place::ArrayStart;
  rule.next[TokenArrayEnd] = Place::Complete;
  rule.next[TokenObjectStart] = Place::ObjectStart;
  rule.next[TokenObjectEnd] = Place::Complete;
  return rule;
}

// ArrayGotValue: only a comma moves on.
constexpr Rule arrayGotValue() {
  Rule rule{.accepted = tokens({TokenArrayEnd, TokenValueSeparator}),
            .holder = Holder::Element,
            .name = "after array value"};
  rule.next[TokenValueSeparator] = Place::ArrayNeedValue;
  return rule;
}
}  // namespace rules

// In the order of Place.
inline constexpr std::array<Rule, placeCount> grammar = {
    rules::start(),
    Rule{.statusAtEnd = ParseComplete, .name = "after outer-most array or object"},
    Rule{.statusAtEnd = ParseError, .name = "in error"},
    Rule{.accepted = tokens({TokenObjectEnd, TokenString}),
         .next = Rule::filled(Place::ObjectGotKey),
         .needKey = true,
         .holder = Holder::MemberValue,
         .name = "at beginning of object"},
    Rule{.accepted = tokens({TokenKeyValueSeparator}),
         .next = Rule::filled(Place::ObjectSeparator),
         .holder = Holder::MemberValue,
         .name = "after object key"},
    Rule{.accepted = rules::valueTokens,
         .next = Rule::filled(Place::ObjectGotValue),
         .holder = Holder::MemberValue,
         .name = "as object value"},
    Rule{.accepted = tokens({TokenObjectEnd, TokenValueSeparator}),
         .next = Rule::filled(Place::ObjectNeedKey),
         .holder = Holder::MemberValue,
         .name = "after object value"},
    Rule{.accepted = tokens({TokenString}),
         .next = Rule::filled(Place::ObjectGotKey),
         .needKey = true,
         .holder = Holder::MemberValue,
         .name = "in place of object key"},
    Rule{.accepted = rules::valueTokens | tokens({TokenArrayEnd}),
         .next = Rule::filled(Place::ArrayGotValue),
         .holder = Holder::Element,
         .name = "at array start"},
    rules::arrayGotValue(),
    Rule{.accepted = rules::valueTokens,
         .next = Rule::filled(Place::ArrayGotValue),
         .holder = Holder::Element,
         .name = "as array value"},
};

constexpr const Rule& rule(Place place) { return grammar[size_t(place)]; }
constexpr bool accepts(Place place, TarnJsonTokenKind token) {
  return uint32_t(token) < 32 && (rule(place).accepted >> token & 1);
}

// Every token that a place accepts leads somewhere: a scalar or a separator to a place, and a
// container, once closed, back to a place.
constexpr bool everyTokenLeadsSomewhere() {
  auto somewhere = [](Place place) { return place != Place::None && place != Place::Error; };
  for (size_t place = 0; place < placeCount; ++place) {
    const Rule& here = grammar[place];
    for (int token = TokenArrayStart; token <= TokenNull; ++token) {
      if (!(here.accepted >> token & 1)) continue;
      const bool opens = token == TokenArrayStart || token == TokenObjectStart;
      const bool closes = token == TokenArrayEnd || token == TokenObjectEnd;
      if (opens && !(somewhere(here.next[TokenArrayEnd]) && somewhere(here.next[TokenObjectEnd])))
        return false;
      if (!opens && !closes && !somewhere(here.next[token])) return false;
    }
  }
  return true;
}
static_assert(everyTokenLeadsSomewhere());

namespace errorText {

// A token's name in "Token '...' not expected ...": nothing for TokenError and TokenEndOfInput,
// which are no tokens.
constexpr const char* tokenName(TarnJsonTokenKind token) noexcept {
  switch (token) {
    case TokenArrayStart: return "start of array";
    case TokenArrayEnd: return "end of array";
    case TokenObjectStart: return "start of object";
    case TokenObjectEnd: return "end of object";
    case TokenValueSeparator: return "value separator";
    case TokenKeyValueSeparator: return "key-value separator";
    case TokenNumber: return "number";
    case TokenString: return "string";
    case TokenTrue:
    case TokenFalse: return "boolean";
    case TokenNull: return "null";
    case TokenError:
    case TokenEndOfInput: break;
  }
  return nullptr;
}

}  // namespace errorText

}  // namespace tarn::detail
