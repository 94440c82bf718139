#include "JSON3/detail/DocumentReading.h"

#include "JSON3/TarnJsonStreamParserState.h"
#include "JSON3/TarnJsonTokeniser.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/detail/TreeBuilding.h"
#include "JSON3/impl/TokenScans.h"

namespace tarn::detail {

namespace {

using Cursor = TarnJsonUTF8Stream::Cursor;

constexpr int endOfText = -1;

// The unit of the first byte after any whitespace, which stays current; endOfText after the last.
[[gnu::always_inline]] inline int nextUnit(Cursor& in) noexcept {
  in.skipWhitespace();
  uint16_t unit;
  return in.getUnichar(unit) ? unit : endOfText;
}

// A string, number or literal that starts with `unit`, the current byte, into `value` (Null).
[[gnu::always_inline]] inline bool readScalar(TarnJsonTokeniser& tokeniser, Cursor& in, int unit,
                                              Value& value) {
  switch (unit) {
    case '"': return tokeniser.getStringToken(in, value) == TokenString;
    case 't':
      value = Value::sharedTrue();
      return tokeniser.getLiteralToken(in, TokenTrue) == TokenTrue;
    case 'f':
      value = Value::sharedFalse();
      return tokeniser.getLiteralToken(in, TokenFalse) == TokenFalse;
    case 'n':
      value = Value::typeValue(missingValueCode);
      return tokeniser.getLiteralToken(in, TokenNull) == TokenNull;
    default:
      if (unit != '-' && unsigned(unit - '0') > 9) return false;
      return tokeniser.getNumberToken(in, value) == TokenNumber;
  }
}

// The places of the grammar by the stream parser's states, whose names the error texts give.
using Start = TarnJsonStreamParserStateStart;
using Complete = TarnJsonStreamParserStateComplete;
using ObjectStart = TarnJsonStreamParserStateObjectStart;
using ObjectGotKey = TarnJsonStreamParserStateObjectGotKey;
using ObjectSeparator = TarnJsonStreamParserStateObjectSeparator;
using ObjectGotValue = TarnJsonStreamParserStateObjectGotValue;
using ObjectNeedKey = TarnJsonStreamParserStateObjectNeedKey;
using ArrayStart = TarnJsonStreamParserStateArrayStart;
using ArrayGotValue = TarnJsonStreamParserStateArrayGotValue;
using ArrayNeedValue = TarnJsonStreamParserStateArrayNeedValue;

// What the stream parser says of the token at the cursor, where the grammar in `state` stops: the
// token is read again (only it) to find a fault inside it, else it is one the state does not
// take. A token cut off by the text's end is the text ending early, except after the document.
[[gnu::cold, gnu::noinline]] std::nullopt_t refuse(TarnJsonTokeniser& tokeniser, size_t start,
                                                   const TarnJsonStreamParserState* state,
                                                   ReadingFault& fault) {
  Cursor in = tokeniser.cursor();
  in.setIndex(start);
  Value value;
  TarnJsonTokenKind token = tokeniser.getToken(value, in);
  if (token == TokenError) {
    fault = {*tokeniser.error(), tokeniser.faultyTokenStart()};
    return std::nullopt;
  }
  if (token == TokenEndOfInput) {
    if (state != Complete::sharedInstance()) {
      fault = {errorText::unexpectedEndOfInput, in.length()};
      return std::nullopt;
    }
    tokeniser.setCursor(in);  // back on the token's first byte
    token = tokeniser.unfinishedTokenKind();
  }
  fault = {errorText::notExpected(errorText::tokenName(token), state->name()), start};
  return std::nullopt;
}

[[gnu::cold, gnu::noinline]] std::nullopt_t tooDeep(size_t bracket, ReadingFault& fault) {
  fault = {errorText::maxDepth, bracket};
  return std::nullopt;
}

}  // namespace

// Flattened: every step of the grammar inline, so that the cursor stays in registers.
[[gnu::flatten]] std::optional<Value> readDocument(std::string_view text, ValueArena& arena,
                                                   size_t maxDepth, ReadingFault& fault) {
  TarnJsonTokeniser tokeniser;
  tokeniser.setValueArena(&arena);
  tokeniser.borrowData(text);
  Cursor in = tokeniser.cursor();
  Scratch<OpenContainer> open(initialStackCapacity);
  Scratch<Value> elements(initialContentsCapacity);
  Scratch<Member> members(initialContentsCapacity);
  Value finished;  // the container that closed last
  int unit;

  // Each label is a place in the grammar, with `unit` the current byte where one is named. The
  // end of the text is a unit that no step accepts. A refusal names the stream parser's state
  // of the same place, the cursor on the refused token's first byte.
#define TARN_REFUSE(State) return refuse(tokeniser, in.index(), State::sharedInstance(), fault)
  // A string, number or literal refused from within: its start is kept in memory, out of the
  // registers that reading it needs.
#define TARN_REFUSE_TOKEN(State) \
  return refuse(tokeniser, fault.offset, State::sharedInstance(), fault)
  unit = nextUnit(in);
  if (unit == '[') goto openArray;
  if (unit != '{') TARN_REFUSE(Start);

openObject:
  if (open.size() >= maxDepth) return tooDeep(in.index(), fault);
  in.skip();
  open.push({ContainerObject, members.size()});
  unit = nextUnit(in);
  if (unit == '}') goto closeObject;
  if (unit != '"') TARN_REFUSE(ObjectStart);
memberKey:
  fault.offset = in.index();
  if (tokeniser.getStringToken(in, members.emplace().key) != TokenString)
    TARN_REFUSE_TOKEN(ObjectNeedKey);
  if (nextUnit(in) != ':') TARN_REFUSE(ObjectGotKey);
  in.skip();
  unit = nextUnit(in);
  if (unit == '{') goto openObject;
  if (unit == '[') goto openArray;
  fault.offset = in.index();
  if (!readScalar(tokeniser, in, unit, members.back().value)) TARN_REFUSE_TOKEN(ObjectSeparator);
afterMember:
  unit = nextUnit(in);
  if (unit == ',') {
    in.skip();
    unit = nextUnit(in);
    if (unit != '"') TARN_REFUSE(ObjectNeedKey);
    goto memberKey;
  }
  if (unit != '}') TARN_REFUSE(ObjectGotValue);
closeObject:
  in.skip();
  finished = takeDictionary(&arena, members, open.back().first);
  goto closed;

openArray:
  if (open.size() >= maxDepth) return tooDeep(in.index(), fault);
  in.skip();
  open.push({ContainerArray, elements.size()});
  unit = nextUnit(in);
  if (unit == ']') goto closeArray;
  if (unit == '{') goto openObject;
  if (unit == '[') goto openArray;
  fault.offset = in.index();
  if (!readScalar(tokeniser, in, unit, elements.emplace())) TARN_REFUSE_TOKEN(ArrayStart);
  goto afterElement;
element:
  if (unit == '{') goto openObject;
  if (unit == '[') goto openArray;
  fault.offset = in.index();
  if (!readScalar(tokeniser, in, unit, elements.emplace())) TARN_REFUSE_TOKEN(ArrayNeedValue);
afterElement:
  unit = nextUnit(in);
  if (unit == ',') {
    in.skip();
    unit = nextUnit(in);
    goto element;
  }
  if (unit != ']') TARN_REFUSE(ArrayGotValue);
closeArray:
  in.skip();
  finished = takeArray(&arena, elements, open.back().first);

closed:
  open.pop();
  if (open.empty()) {
    // Nothing but whitespace may follow the document.
    if (nextUnit(in) != endOfText) TARN_REFUSE(Complete);
    return finished;
  }
  if (open.back().type == ContainerArray) {
    elements.push(std::move(finished));
    goto afterElement;
  }
  members.back().value = std::move(finished);
  goto afterMember;
#undef TARN_REFUSE
#undef TARN_REFUSE_TOKEN
}

}  // namespace tarn::detail
