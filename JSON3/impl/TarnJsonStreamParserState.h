#pragma once
// The place of the grammar's table (JSON3/grammar/Grammar.h) that each shared state instance
// stands for, both ways: the states' answers are built from their places' rules, and a parser's
// walk starts at its state's place and leaves the state of the place where it ends. For the
// reader's own sources only.
//
//   static_assert(detail::stateOf(Place::ArrayStart) ==
//                 TarnJsonStreamParserStateArrayStart::sharedInstance());
//   detail::Place place = detail::placeOf(parser.state());   // Place::Start before any input

#include <cstddef>

#include "JSON3/TarnJsonStreamParserState.h"
#include "JSON3/grammar/Grammar.h"

namespace tarn::detail {

// The shared state instance of a place; nothing for None.
constexpr const TarnJsonStreamParserState* stateOf(Place place) noexcept {
  switch (place) {
    case Place::Start: return TarnJsonStreamParserStateStart::sharedInstance();
    case Place::Complete: return TarnJsonStreamParserStateComplete::sharedInstance();
    case Place::Error: return TarnJsonStreamParserStateError::sharedInstance();
    case Place::ObjectStart: return TarnJsonStreamParserStateObjectStart::sharedInstance();
    case Place::ObjectGotKey: return TarnJsonStreamParserStateObjectGotKey::sharedInstance();
    case Place::ObjectSeparator: return TarnJsonStreamParserStateObjectSeparator::sharedInstance();
    case Place::ObjectGotValue: return TarnJsonStreamParserStateObjectGotValue::sharedInstance();
    case Place::ObjectNeedKey: return TarnJsonStreamParserStateObjectNeedKey::sharedInstance();
    case Place::ArrayStart: return TarnJsonStreamParserStateArrayStart::sharedInstance();
    case Place::ArrayGotValue: return TarnJsonStreamParserStateArrayGotValue::sharedInstance();
    case Place::ArrayNeedValue: return TarnJsonStreamParserStateArrayNeedValue::sharedInstance();
    case Place::None: break;
  }
  return nullptr;
}

// The place of a state that a parser holds (None for one of no place).
inline Place placeOf(const TarnJsonStreamParserState* state) noexcept {
  for (size_t place = 0; place < placeCount; ++place)
    if (stateOf(Place(place)) == state) return Place(place);
  return Place::None;
}

}  // namespace tarn::detail
