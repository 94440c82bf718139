/*
 * Builds the JSON grammar as constant tables: which tokens each parser state accepts and which
 * state follows. The instances are built at compile time and refer to each other only by address,
 * so cycles such as value, comma, key, colon, value depend on no order of initialisation. For
 * {"a":1} the tables lead from Start through ObjectStart, ObjectGotKey and ObjectSeparator to
 * ObjectGotValue; the closing bracket, looked up in Start, then leads to Complete.
 */
#include "JSON3/TarnJsonStreamParserState.h"

namespace tarn {

namespace {

using State = TarnJsonStreamParserState;
using Start = TarnJsonStreamParserStateStart;
using Complete = TarnJsonStreamParserStateComplete;
using Error = TarnJsonStreamParserStateError;
using ObjectStart = TarnJsonStreamParserStateObjectStart;
using ObjectGotKey = TarnJsonStreamParserStateObjectGotKey;
using ObjectSeparator = TarnJsonStreamParserStateObjectSeparator;
using ObjectGotValue = TarnJsonStreamParserStateObjectGotValue;
using ObjectNeedKey = TarnJsonStreamParserStateObjectNeedKey;
using ArrayStart = TarnJsonStreamParserStateArrayStart;
using ArrayGotValue = TarnJsonStreamParserStateArrayGotValue;
using ArrayNeedValue = TarnJsonStreamParserStateArrayNeedValue;

// Packs token kinds into the bit set that parserShouldAcceptToken tests; each kind must be below
// 32 to have a bit. Kinds numbered 1 and 3, for example, give 2 | 8 = 10, and 10 >> 3 & 1 is 1, so
// kind 3 is accepted.
constexpr uint32_t tokens(std::initializer_list<TarnJsonTokenKind> kinds) {
  uint32_t set = 0;
  for (TarnJsonTokenKind kind : kinds) set |= uint32_t(1) << kind;
  return set;
}

// What may stand where a value goes.
constexpr uint32_t valueTokens = tokens({TokenArrayStart, TokenObjectStart, TokenNumber,
                                         TokenString, TokenTrue, TokenFalse, TokenNull});

// The same next state whatever the token.
constexpr std::array<const State*, TokenNull + 1> always(const State* next) {
  std::array<const State*, TokenNull + 1> successors{};
  // Refused tokens get an entry too, and parserShouldTransitionTo does not consult the accepted
  // set, so acceptance has to be checked separately.
  successors.fill(next);
  return successors;
}

// Start: a closing bracket that takes the parser back here ends the document; a token that starts
// no document is a fault.
constexpr std::array<const State*, TokenNull + 1> startSuccessors() {
  std::array<const State*, TokenNull + 1> successors = always(Error::sharedInstance());
  // A null entry means no move: running out of input before a document leaves the parser in Start
  // rather than in Error.
  successors[TokenEndOfInput] = nullptr;
  successors[TokenArrayStart] = ArrayStart::sharedInstance();
  successors[TokenArrayEnd] = Complete::sharedInstance();
  successors[TokenObjectStart] = ObjectStart::sharedInstance();
  successors[TokenObjectEnd] = Complete::sharedInstance();
  return successors;
}

// ArrayGotValue: only a comma moves on.
constexpr std::array<const State*, TokenNull + 1> arrayGotValueSuccessors() {
  // The empty braces make every entry null, so a closing bracket looked up here changes nothing.
  std::array<const State*, TokenNull + 1> successors{};
  successors[TokenValueSeparator] = ArrayNeedValue::sharedInstance();
  return successors;
}

}  // namespace

template <>
constinit const Start TarnJsonSharedState<Start, State>::instance({
    .acceptedTokens = tokens({TokenArrayStart, TokenObjectStart}),
    .successors = startSuccessors(),
    .name = "before outer-most array or object",
});

// With no accepted tokens and no successors given, the table offers no way out of this state.
template <>
constinit const Complete TarnJsonSharedState<Complete, State>::instance({
    .statusAtEnd = ParseComplete,
    .name = "after outer-most array or object",
});

// As in Complete, all successors are null, so no later token can clear the error through the
// table.
template <>
constinit const Error TarnJsonSharedState<Error, State>::instance({
    .statusAtEnd = ParseError,
    .name = "in error",
});

// The closing bracket is accepted beside a key so that {} is valid.
template <>
constinit const ObjectStart TarnJsonSharedState<ObjectStart, State>::instance({
    .acceptedTokens = tokens({TokenObjectEnd, TokenString}),
    .successors = always(ObjectGotKey::sharedInstance()),
    .needKey = true,
    .name = "at beginning of object",
});

template <>
constinit const ObjectGotKey TarnJsonSharedState<ObjectGotKey, State>::instance({
    .acceptedTokens = tokens({TokenKeyValueSeparator}),
    .successors = always(ObjectSeparator::sharedInstance()),
    .name = "after object key",
});

// The entries for closing brackets, though not accepted here, serve when a nested container ends
// and this state is current again: the container then counts as the member's value.
template <>
constinit const ObjectSeparator TarnJsonSharedState<ObjectSeparator, State>::instance({
    .acceptedTokens = valueTokens,
    .successors = always(ObjectGotValue::sharedInstance()),
    .name = "as object value",
});

template <>
constinit const ObjectGotValue TarnJsonSharedState<ObjectGotValue, State>::instance({
    .acceptedTokens = tokens({TokenObjectEnd, TokenValueSeparator}),
    .successors = always(ObjectNeedKey::sharedInstance()),
    .name = "after object value",
});

// Unlike ObjectStart, this refuses the closing bracket, so {"a":1,} fails at its end.
template <>
constinit const ObjectNeedKey TarnJsonSharedState<ObjectNeedKey, State>::instance({
    .acceptedTokens = tokens({TokenString}),
    .successors = always(ObjectGotKey::sharedInstance()),
    .needKey = true,
    .name = "in place of object key",
});

// Adding the closing bracket to the value tokens lets [] through.
template <>
constinit const ArrayStart TarnJsonSharedState<ArrayStart, State>::instance({
    .acceptedTokens = valueTokens | tokens({TokenArrayEnd}),
    .successors = always(ArrayGotValue::sharedInstance()),
    .name = "at array start",
});

template <>
constinit const ArrayGotValue TarnJsonSharedState<ArrayGotValue, State>::instance({
    .acceptedTokens = tokens({TokenArrayEnd, TokenValueSeparator}),
    .successors = arrayGotValueSuccessors(),
    .name = "after array value",
});

// Only a value will do after a comma, so [1,] is refused.
template <>
constinit const ArrayNeedValue TarnJsonSharedState<ArrayNeedValue, State>::instance({
    .acceptedTokens = valueTokens,
    .successors = always(ArrayGotValue::sharedInstance()),
    .name = "as array value",
});

}  // namespace tarn
