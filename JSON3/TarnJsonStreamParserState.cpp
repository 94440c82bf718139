#include "JSON3/TarnJsonStreamParserState.h"

namespace tarn {

namespace {

// What may stand where a value goes.
constexpr std::initializer_list<TarnJsonTokenKind> valueTokens = {
    TokenArrayStart, TokenObjectStart, TokenNumber, TokenString, TokenTrue, TokenFalse, TokenNull};

}  // namespace

void TarnJsonStreamParserState::parserShouldTransitionTo(TarnJsonStreamParser&,
                                                         TarnJsonTokenKind) const {}

// Start.

constexpr TarnJsonStreamParserStateStart::TarnJsonStreamParserStateStart()
    : TarnJsonStreamParserState({.acceptedTokens = tokens({TokenArrayStart, TokenObjectStart}),
           .name = "before outer-most array or object"}) {}

const TarnJsonStreamParserStateStart* TarnJsonStreamParserStateStart::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateStart instance;
  return &instance;
}

void TarnJsonStreamParserStateStart::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                             TarnJsonTokenKind token) const {
  switch (token) {
    case TokenArrayEnd:
    case TokenObjectEnd:
      if (!parser.supportMultipleDocuments())
        parser.setState(TarnJsonStreamParserStateComplete::sharedInstance());
      break;
    case TokenArrayStart: parser.setState(TarnJsonStreamParserStateArrayStart::sharedInstance()); break;
    case TokenObjectStart:
      parser.setState(TarnJsonStreamParserStateObjectStart::sharedInstance());
      break;
    case TokenEndOfInput: break;
    default: parser.setState(TarnJsonStreamParserStateError::sharedInstance()); break;
  }
}

// Complete.

constexpr TarnJsonStreamParserStateComplete::TarnJsonStreamParserStateComplete()
    : TarnJsonStreamParserState({.statusAtEnd = ParseComplete, .name = "after outer-most array or object"}) {}

const TarnJsonStreamParserStateComplete* TarnJsonStreamParserStateComplete::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateComplete instance;
  return &instance;
}

// Error.

constexpr TarnJsonStreamParserStateError::TarnJsonStreamParserStateError()
    : TarnJsonStreamParserState({.statusAtEnd = ParseError, .name = "in error"}) {}

const TarnJsonStreamParserStateError* TarnJsonStreamParserStateError::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateError instance;
  return &instance;
}

// ObjectStart.

constexpr TarnJsonStreamParserStateObjectStart::TarnJsonStreamParserStateObjectStart()
    : TarnJsonStreamParserState({.acceptedTokens = tokens({TokenObjectEnd, TokenString}),
           .needKey = true,
           .name = "at beginning of object"}) {}

const TarnJsonStreamParserStateObjectStart* TarnJsonStreamParserStateObjectStart::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateObjectStart instance;
  return &instance;
}

void TarnJsonStreamParserStateObjectStart::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                   TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateObjectGotKey::sharedInstance());
}

// ObjectGotKey.

constexpr TarnJsonStreamParserStateObjectGotKey::TarnJsonStreamParserStateObjectGotKey()
    : TarnJsonStreamParserState({.acceptedTokens = tokens({TokenKeyValueSeparator}), .name = "after object key"}) {}

const TarnJsonStreamParserStateObjectGotKey* TarnJsonStreamParserStateObjectGotKey::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateObjectGotKey instance;
  return &instance;
}

void TarnJsonStreamParserStateObjectGotKey::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                    TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateObjectSeparator::sharedInstance());
}

// ObjectSeparator.

constexpr TarnJsonStreamParserStateObjectSeparator::TarnJsonStreamParserStateObjectSeparator()
    : TarnJsonStreamParserState({.acceptedTokens = tokens(valueTokens), .name = "as object value"}) {}

const TarnJsonStreamParserStateObjectSeparator* TarnJsonStreamParserStateObjectSeparator::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateObjectSeparator instance;
  return &instance;
}

void TarnJsonStreamParserStateObjectSeparator::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                       TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateObjectGotValue::sharedInstance());
}

// ObjectGotValue.

constexpr TarnJsonStreamParserStateObjectGotValue::TarnJsonStreamParserStateObjectGotValue()
    : TarnJsonStreamParserState({.acceptedTokens = tokens({TokenObjectEnd, TokenValueSeparator}),
           .name = "after object value"}) {}

const TarnJsonStreamParserStateObjectGotValue* TarnJsonStreamParserStateObjectGotValue::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateObjectGotValue instance;
  return &instance;
}

void TarnJsonStreamParserStateObjectGotValue::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                      TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateObjectNeedKey::sharedInstance());
}

// ObjectNeedKey.

constexpr TarnJsonStreamParserStateObjectNeedKey::TarnJsonStreamParserStateObjectNeedKey()
    : TarnJsonStreamParserState({.acceptedTokens = tokens({TokenString}), .needKey = true, .name = "in place of object key"}) {}

const TarnJsonStreamParserStateObjectNeedKey* TarnJsonStreamParserStateObjectNeedKey::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateObjectNeedKey instance;
  return &instance;
}

void TarnJsonStreamParserStateObjectNeedKey::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                     TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateObjectGotKey::sharedInstance());
}

// ArrayStart.

constexpr TarnJsonStreamParserStateArrayStart::TarnJsonStreamParserStateArrayStart()
    : TarnJsonStreamParserState({.acceptedTokens = tokens(valueTokens) | tokens({TokenArrayEnd}), .name = "at array start"}) {}

const TarnJsonStreamParserStateArrayStart* TarnJsonStreamParserStateArrayStart::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateArrayStart instance;
  return &instance;
}

void TarnJsonStreamParserStateArrayStart::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                  TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateArrayGotValue::sharedInstance());
}

// ArrayGotValue.

constexpr TarnJsonStreamParserStateArrayGotValue::TarnJsonStreamParserStateArrayGotValue()
    : TarnJsonStreamParserState({.acceptedTokens = tokens({TokenArrayEnd, TokenValueSeparator}),
           .name = "after array value"}) {}

const TarnJsonStreamParserStateArrayGotValue* TarnJsonStreamParserStateArrayGotValue::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateArrayGotValue instance;
  return &instance;
}

void TarnJsonStreamParserStateArrayGotValue::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                     TarnJsonTokenKind token) const {
  if (token == TokenValueSeparator)
    parser.setState(TarnJsonStreamParserStateArrayNeedValue::sharedInstance());
}

// ArrayNeedValue.

constexpr TarnJsonStreamParserStateArrayNeedValue::TarnJsonStreamParserStateArrayNeedValue()
    : TarnJsonStreamParserState({.acceptedTokens = tokens(valueTokens), .name = "as array value"}) {}

const TarnJsonStreamParserStateArrayNeedValue* TarnJsonStreamParserStateArrayNeedValue::sharedInstance() noexcept {
  static constinit const TarnJsonStreamParserStateArrayNeedValue instance;
  return &instance;
}

void TarnJsonStreamParserStateArrayNeedValue::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                                      TarnJsonTokenKind) const {
  parser.setState(TarnJsonStreamParserStateArrayGotValue::sharedInstance());
}

}  // namespace tarn
