#pragma once
// The stream parser's grammar: one class per state, each with a single shared instance; the
// parser holds the current state and a stack of the states that were current as containers opened.
//
//   const TarnJsonStreamParserState* state = TarnJsonStreamParserStateArrayStart::sharedInstance();
//   state->parserShouldAcceptToken(parser, TokenNumber);   // true
//   state->parserShouldTransitionTo(parser, TokenNumber);  // parser.state() is now ArrayGotValue
//   state->name();                                         // "at array start"
//
// What sets a state apart (the tokens it accepts, where each token moves the parser, what parse
// returns when the input runs out in it, whether a string there is a key, its name) is fixed when
// the program is built, from the reader's one grammar table, and held by its one instance. The base class gives the defaults (accepts nothing, never moves, waits
// at the end of input, no key, "<aaiie!>") and has no instance of its own.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "JSON3/TarnJsonParseStatus.h"
#include "JSON3/TarnJsonSharedState.h"
#include "JSON3/TarnJsonTokeniser.h"

namespace tarn {

class TarnJsonStreamParser;

class TarnJsonStreamParserState {
 public:
  bool parserShouldAcceptToken(const TarnJsonStreamParser&,
                               TarnJsonTokenKind token) const noexcept {
    return uint32_t(token) < 32 && (_acceptedTokens >> token & 1);
  }
  // What parse returns when the input runs out in this state.
  TarnJsonParseStatus parserShouldReturn(const TarnJsonStreamParser&) const noexcept {
    return _statusAtEnd;
  }
  // Moves the parser on after the token, by its setState; without a successor for the token the
  // state stays. When the parser supports multiple documents, the end of one leaves it in Start
  // instead of Complete. Defined with the parser (TarnJsonStreamParser.cpp), whose state it sets.
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const noexcept;
  // Whether a string here is an object key.
  bool needKey() const noexcept { return _needKey; }
  // How messages name the place: "Token 'number' not expected " + name().
  const char* name() const noexcept { return _name; }

 protected:
  // Builds each state's answers from the reader's grammar table.
  friend struct TarnJsonStreamParserStateAnswers;
  // The next state for each token kind from 0 to 11; none for no move.
  using Successors = std::array<const TarnJsonStreamParserState*, TokenNull + 1>;
  struct Answers {
    uint32_t acceptedTokens = 0;  // one bit per token kind
    Successors successors = {};
    TarnJsonParseStatus statusAtEnd = ParseWaiting;
    bool needKey = false;
    const char* name = "<aaiie!>";
  };
  constexpr explicit TarnJsonStreamParserState(const Answers& answers)
      : _acceptedTokens(answers.acceptedTokens),
        _successors(answers.successors),
        _statusAtEnd(answers.statusAtEnd),
        _needKey(answers.needKey),
        _name(answers.name) {}
  // Shared instances live for the whole process; nothing ever destroys one.
  ~TarnJsonStreamParserState() = default;

 private:
  uint32_t _acceptedTokens;
  Successors _successors;
  TarnJsonParseStatus _statusAtEnd;
  bool _needKey;
  const char* _name;
};

// Before the outer-most array or object; with multiple documents also between them.
class TarnJsonStreamParserStateStart final
    : public TarnJsonSharedState<TarnJsonStreamParserStateStart, TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After the outer-most container: accepts nothing more.
class TarnJsonStreamParserStateComplete final
    : public TarnJsonSharedState<TarnJsonStreamParserStateComplete, TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After a failure, for good.
class TarnJsonStreamParserStateError final
    : public TarnJsonSharedState<TarnJsonStreamParserStateError, TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// Just after a left curly bracket.
class TarnJsonStreamParserStateObjectStart final
    : public TarnJsonSharedState<TarnJsonStreamParserStateObjectStart, TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After a member name.
class TarnJsonStreamParserStateObjectGotKey final
    : public TarnJsonSharedState<TarnJsonStreamParserStateObjectGotKey, TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After the colon: the member value comes next.
class TarnJsonStreamParserStateObjectSeparator final
    : public TarnJsonSharedState<TarnJsonStreamParserStateObjectSeparator,
                                 TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After a member value.
class TarnJsonStreamParserStateObjectGotValue final
    : public TarnJsonSharedState<TarnJsonStreamParserStateObjectGotValue,
                                 TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After the comma between members.
class TarnJsonStreamParserStateObjectNeedKey final
    : public TarnJsonSharedState<TarnJsonStreamParserStateObjectNeedKey,
                                 TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// Just after a left square bracket.
class TarnJsonStreamParserStateArrayStart final
    : public TarnJsonSharedState<TarnJsonStreamParserStateArrayStart, TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After an element.
class TarnJsonStreamParserStateArrayGotValue final
    : public TarnJsonSharedState<TarnJsonStreamParserStateArrayGotValue,
                                 TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// After the comma between elements.
class TarnJsonStreamParserStateArrayNeedValue final
    : public TarnJsonSharedState<TarnJsonStreamParserStateArrayNeedValue,
                                 TarnJsonStreamParserState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// The instances, defined with their answers in TarnJsonStreamParserState.cpp.
template <>
const TarnJsonStreamParserStateStart
    TarnJsonSharedState<TarnJsonStreamParserStateStart, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateComplete
    TarnJsonSharedState<TarnJsonStreamParserStateComplete, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateError
    TarnJsonSharedState<TarnJsonStreamParserStateError, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateObjectStart
    TarnJsonSharedState<TarnJsonStreamParserStateObjectStart, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateObjectGotKey
    TarnJsonSharedState<TarnJsonStreamParserStateObjectGotKey, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateObjectSeparator TarnJsonSharedState<
    TarnJsonStreamParserStateObjectSeparator, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateObjectGotValue TarnJsonSharedState<
    TarnJsonStreamParserStateObjectGotValue, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateObjectNeedKey TarnJsonSharedState<
    TarnJsonStreamParserStateObjectNeedKey, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateArrayStart
    TarnJsonSharedState<TarnJsonStreamParserStateArrayStart, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateArrayGotValue TarnJsonSharedState<
    TarnJsonStreamParserStateArrayGotValue, TarnJsonStreamParserState>::instance;
template <>
const TarnJsonStreamParserStateArrayNeedValue TarnJsonSharedState<
    TarnJsonStreamParserStateArrayNeedValue, TarnJsonStreamParserState>::instance;

}  // namespace tarn
