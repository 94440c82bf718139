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
  successors.fill(next);
  return successors;
}

// Start: a closing bracket that takes the parser back here ends the document; a token that starts
// no document is a fault.
constexpr std::array<const State*, TokenNull + 1> startSuccessors() {
  std::array<const State*, TokenNull + 1> successors = always(Error::sharedInstance());
  successors[TokenEndOfInput] = nullptr;
  successors[TokenArrayStart] = ArrayStart::sharedInstance();
  successors[TokenArrayEnd] = Complete::sharedInstance();
  successors[TokenObjectStart] = ObjectStart::sharedInstance();
  successors[TokenObjectEnd] = Complete::sharedInstance();
  return successors;
}

// ArrayGotValue: only a comma moves on.
constexpr std::array<const State*, TokenNull + 1> arrayGotValueSuccessors() {
  std::array<const State*, TokenNull + 1> successors{};
  successors[TokenValueSeparator] = ArrayNeedValue::sharedInstance();
  return successors;
}

}  // namespace

constinit const Start Start::instance({
    .acceptedTokens = tokens({TokenArrayStart, TokenObjectStart}),
    .successors = startSuccessors(),
    .name = "before outer-most array or object",
});

constinit const Complete Complete::instance({
    .statusAtEnd = ParseComplete,
    .name = "after outer-most array or object",
});

constinit const Error Error::instance({
    .statusAtEnd = ParseError,
    .name = "in error",
});

constinit const ObjectStart ObjectStart::instance({
    .acceptedTokens = tokens({TokenObjectEnd, TokenString}),
    .successors = always(ObjectGotKey::sharedInstance()),
    .needKey = true,
    .name = "at beginning of object",
});

constinit const ObjectGotKey ObjectGotKey::instance({
    .acceptedTokens = tokens({TokenKeyValueSeparator}),
    .successors = always(ObjectSeparator::sharedInstance()),
    .name = "after object key",
});

constinit const ObjectSeparator ObjectSeparator::instance({
    .acceptedTokens = valueTokens,
    .successors = always(ObjectGotValue::sharedInstance()),
    .name = "as object value",
});

constinit const ObjectGotValue ObjectGotValue::instance({
    .acceptedTokens = tokens({TokenObjectEnd, TokenValueSeparator}),
    .successors = always(ObjectNeedKey::sharedInstance()),
    .name = "after object value",
});

constinit const ObjectNeedKey ObjectNeedKey::instance({
    .acceptedTokens = tokens({TokenString}),
    .successors = always(ObjectGotKey::sharedInstance()),
    .needKey = true,
    .name = "in place of object key",
});

constinit const ArrayStart ArrayStart::instance({
    .acceptedTokens = valueTokens | tokens({TokenArrayEnd}),
    .successors = always(ArrayGotValue::sharedInstance()),
    .name = "at array start",
});

constinit const ArrayGotValue ArrayGotValue::instance({
    .acceptedTokens = tokens({TokenArrayEnd, TokenValueSeparator}),
    .successors = arrayGotValueSuccessors(),
    .name = "after array value",
});

constinit const ArrayNeedValue ArrayNeedValue::instance({
    .acceptedTokens = valueTokens,
    .successors = always(ArrayGotValue::sharedInstance()),
    .name = "as array value",
});

}  // namespace tarn
