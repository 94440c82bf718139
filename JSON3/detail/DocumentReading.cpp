#include "JSON3/detail/DocumentReading.h"

#include "JSON3/TarnJsonTokeniser.h"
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

}  // namespace

// Flattened: every step of the grammar inline, so that the cursor stays in registers.
[[gnu::flatten]] std::optional<Value> readDocument(std::string_view text, ValueArena& arena,
                                                   size_t maxDepth) {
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
  // end of the text is a unit that no step accepts.
  unit = nextUnit(in);
  if (unit == '[') goto openArray;
  if (unit != '{') return std::nullopt;

openObject:
  if (open.size() >= maxDepth) return std::nullopt;
  in.skip();
  open.push({ContainerObject, members.size()});
  unit = nextUnit(in);
  if (unit == '}') goto closeObject;
memberKey:
  if (unit != '"') return std::nullopt;
  if (tokeniser.getStringToken(in, members.emplace().key) != TokenString) return std::nullopt;
  if (nextUnit(in) != ':') return std::nullopt;
  in.skip();
  unit = nextUnit(in);
  if (unit == '{') goto openObject;
  if (unit == '[') goto openArray;
  if (!readScalar(tokeniser, in, unit, members.back().value)) return std::nullopt;
afterMember:
  unit = nextUnit(in);
  if (unit == ',') {
    in.skip();
    unit = nextUnit(in);
    goto memberKey;
  }
  if (unit != '}') return std::nullopt;
closeObject:
  in.skip();
  finished = takeDictionary(&arena, members, open.back().first);
  goto closed;

openArray:
  if (open.size() >= maxDepth) return std::nullopt;
  in.skip();
  open.push({ContainerArray, elements.size()});
  unit = nextUnit(in);
  if (unit == ']') goto closeArray;
element:
  if (unit == '{') goto openObject;
  if (unit == '[') goto openArray;
  if (!readScalar(tokeniser, in, unit, elements.emplace())) return std::nullopt;
afterElement:
  unit = nextUnit(in);
  if (unit == ',') {
    in.skip();
    unit = nextUnit(in);
    goto element;
  }
  if (unit != ']') return std::nullopt;
closeArray:
  in.skip();
  finished = takeArray(&arena, elements, open.back().first);

closed:
  open.pop();
  if (open.empty()) {
    if (nextUnit(in) != endOfText) return std::nullopt;  // the text goes on after its document
    return finished;
  }
  if (open.back().type == ContainerArray) {
    elements.push(std::move(finished));
    goto afterElement;
  }
  members.back().value = std::move(finished);
  goto afterMember;
}

}  // namespace tarn::detail
