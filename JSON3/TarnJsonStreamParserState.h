#pragma once
// The stream parser's grammar: one stateless class per state, each with a single shared instance;
// the parser holds the current state and a stack of the states that were current as containers opened.
//
//   const TarnJsonStreamParserState* state = TarnJsonStreamParserStateArrayStart::sharedInstance();
//   state->parserShouldAcceptToken(parser, TokenNumber);   // true
//   state->parserShouldTransitionTo(parser, TokenNumber);  // parser.state() is now ArrayGotValue
//   state->name();                                         // "at array start"
//
// A state's fixed answers (the tokens it accepts, what parse returns when the input runs out in
// it, whether a string there is a key, its name) are constants of its one instance, so that the
// parser's loop gets them without a virtual call; moving on is the one overridden operation. The
// base class gives the defaults (accepts nothing, waits, never moves) and has no instance.

#include <cstdint>
#include <initializer_list>

#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonTokeniser.h"

namespace tarn {

class TarnJsonStreamParserState {
 public:
  bool parserShouldAcceptToken(const TarnJsonStreamParser&, TarnJsonTokenKind token) const noexcept {
    return uint32_t(token) < 32 && (_acceptedTokens >> token & 1);
  }
  // What parse returns when the input runs out in this state.
  TarnJsonParseStatus parserShouldReturn(const TarnJsonStreamParser&) const noexcept {
    return _statusAtEnd;
  }
  // Moves the parser on after the token (by its setState).
  virtual void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                        TarnJsonTokenKind token) const;
  // Whether a string here is an object key.
  bool needKey() const noexcept { return _needKey; }
  // How messages name the place: "Token 'number' not expected " + name().
  const char* name() const noexcept { return _name; }

 protected:
  // A set of token kinds, one bit each.
  static constexpr uint32_t tokens(std::initializer_list<TarnJsonTokenKind> kinds) {
    uint32_t set = 0;
    for (TarnJsonTokenKind kind : kinds) set |= uint32_t(1) << kind;
    return set;
  }
  struct Answers {
    uint32_t acceptedTokens = 0;
    TarnJsonParseStatus statusAtEnd = ParseWaiting;
    bool needKey = false;
    const char* name = "<aaiie!>";
  };
  constexpr explicit TarnJsonStreamParserState(const Answers& answers)
      : _acceptedTokens(answers.acceptedTokens),
        _statusAtEnd(answers.statusAtEnd),
        _needKey(answers.needKey),
        _name(answers.name) {}
  // Shared instances live for the whole process, so nothing ever destroys one.
  ~TarnJsonStreamParserState() = default;

 private:
  uint32_t _acceptedTokens;
  TarnJsonParseStatus _statusAtEnd;
  bool _needKey;
  const char* _name;
};

// Before the outer-most array or object; with multiple documents also between them.
class TarnJsonStreamParserStateStart final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateStart* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateStart();
};

// After the outer-most container: accepts nothing more.
class TarnJsonStreamParserStateComplete final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateComplete* sharedInstance() noexcept;

 private:
  constexpr TarnJsonStreamParserStateComplete();
};

// After a failure, for good.
class TarnJsonStreamParserStateError final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateError* sharedInstance() noexcept;

 private:
  constexpr TarnJsonStreamParserStateError();
};

// Just after a left curly bracket.
class TarnJsonStreamParserStateObjectStart final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateObjectStart* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateObjectStart();
};

// After a member name.
class TarnJsonStreamParserStateObjectGotKey final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateObjectGotKey* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateObjectGotKey();
};

// After the colon: the member value comes next.
class TarnJsonStreamParserStateObjectSeparator final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateObjectSeparator* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateObjectSeparator();
};

// After a member value.
class TarnJsonStreamParserStateObjectGotValue final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateObjectGotValue* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateObjectGotValue();
};

// After the comma between members.
class TarnJsonStreamParserStateObjectNeedKey final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateObjectNeedKey* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateObjectNeedKey();
};

// Just after a left square bracket.
class TarnJsonStreamParserStateArrayStart final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateArrayStart* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateArrayStart();
};

// After an element.
class TarnJsonStreamParserStateArrayGotValue final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateArrayGotValue* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateArrayGotValue();
};

// After the comma between elements.
class TarnJsonStreamParserStateArrayNeedValue final : public TarnJsonStreamParserState {
 public:
  static const TarnJsonStreamParserStateArrayNeedValue* sharedInstance() noexcept;
  void parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                TarnJsonTokenKind token) const override;

 private:
  constexpr TarnJsonStreamParserStateArrayNeedValue();
};

}  // namespace tarn
