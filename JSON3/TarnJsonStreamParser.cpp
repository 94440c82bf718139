#include "JSON3/TarnJsonStreamParser.h"

#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/TarnJsonStreamParserState.h"
#include "JSON3/detail/TokenScans.h"
#include "JSON3/detail/TreeBuilding.h"
#include "platform/AssertionHandler.h"

namespace tarn {

namespace {

// Stands in for a missing delegate, so that the loop never tests for one.
class IgnoringDelegate final : public TarnJsonStreamParserDelegate {
 public:
  void parserFoundObjectStart(TarnJsonStreamParser&) override {}
  void parserFoundObjectKey(TarnJsonStreamParser&, Value&&) override {}
  void parserFoundObjectEnd(TarnJsonStreamParser&) override {}
  void parserFoundArrayStart(TarnJsonStreamParser&) override {}
  void parserFoundArrayEnd(TarnJsonStreamParser&) override {}
  void parserFoundBoolean(TarnJsonStreamParser&, bool) override {}
  void parserFoundNull(TarnJsonStreamParser&) override {}
  void parserFoundNumber(TarnJsonStreamParser&, Value&&) override {}
  void parserFoundString(TarnJsonStreamParser&, Value&&) override {}
};

IgnoringDelegate ignoringDelegate;

constexpr size_t defaultMaxDepth = 32;

}  // namespace

TarnJsonStreamParser::TarnJsonStreamParser()
    : _delegate(&ignoringDelegate), _state(TarnJsonStreamParserStateStart::sharedInstance()) {
  _stateStack.reserve(defaultMaxDepth);
}

TarnJsonStreamParserDelegate* TarnJsonStreamParser::delegate() const noexcept {
  return _delegate == &ignoringDelegate ? nullptr : _delegate;
}

void TarnJsonStreamParser::setDelegate(TarnJsonStreamParserDelegate* delegate) noexcept {
  _delegate = delegate ? delegate : &ignoringDelegate;
  _treeBuilder = dynamic_cast<TarnJsonStreamParserAdapter*>(delegate);
}

// Inline, so that the loop of parse makes no call for an opening bracket.
template <typename Delegate>
[[gnu::always_inline]] inline void TarnJsonStreamParser::handleContainerStart(Delegate& delegate,
                                                                              bool object) {
  if (_stateStack.size() >= _maxDepth) {
    maxDepthError();
    return;
  }
  if (object)
    delegate.parserFoundObjectStart(*this);
  else
    delegate.parserFoundArrayStart(*this);
  _stateStack.push_back(_state);
  if (object)
    _state = TarnJsonStreamParserStateObjectStart::sharedInstance();
  else
    _state = TarnJsonStreamParserStateArrayStart::sharedInstance();
}

void TarnJsonStreamParser::handleArrayStart() { handleContainerStart(*_delegate, false); }

void TarnJsonStreamParser::handleObjectStart() { handleContainerStart(*_delegate, true); }

TarnJsonParseStatus TarnJsonStreamParser::parse(std::string_view data) {
  _tokeniser.borrowData(data);
  TarnJsonParseStatus status = ParseError;
  if (_state != TarnJsonStreamParserStateError::sharedInstance()) {
    if (_treeBuilder)
      status = parseTokens(detail::TreeBuilderEvents(*_treeBuilder));
    else
      status = parseTokens<TarnJsonStreamParserDelegate&>(*_delegate);
  }
  _tokeniser.keepUnconsumedBytes();
  return status;
}

template <typename Events>
TarnJsonParseStatus TarnJsonStreamParser::parseTokens(Events delegate) {
  const TarnJsonStreamParserState* const errorState =
      TarnJsonStreamParserStateError::sharedInstance();
  Value value;
  // The read position stays in a register while the loop runs; it goes back to the tokeniser
  // whenever the loop ends.
  TarnJsonUTF8Stream::Cursor in = _tokeniser.cursor();
  for (;;) {
    TarnJsonTokenKind token = _tokeniser.getToken(value, in);
    if (token == TokenError) {
      _tokeniser.setCursor(in);
      _state = errorState;
      _error = _tokeniser.error();
      return ParseError;
    }
    if (token == TokenEndOfInput) {
      _tokeniser.setCursor(in);
      return _state->parserShouldReturn(*this);
    }
    if (!_state->parserShouldAcceptToken(*this, token)) {
      _tokeniser.setCursor(in);
      notExpected(token);
      return ParseError;
    }
    switch (token) {
      case TokenArrayStart: handleContainerStart(delegate, false); break;
      case TokenObjectStart: handleContainerStart(delegate, true); break;
      case TokenArrayEnd:
        popState();
        _state->parserShouldTransitionTo(*this, token);
        delegate.parserFoundArrayEnd(*this);
        break;
      case TokenObjectEnd:
        popState();
        _state->parserShouldTransitionTo(*this, token);
        delegate.parserFoundObjectEnd(*this);
        break;
      case TokenValueSeparator:
      case TokenKeyValueSeparator: _state->parserShouldTransitionTo(*this, token); break;
      case TokenNumber:
        delegate.parserFoundNumber(*this, std::move(value));
        _state->parserShouldTransitionTo(*this, token);
        break;
      case TokenString:
        if (_state->needKey())
          delegate.parserFoundObjectKey(*this, std::move(value));
        else
          delegate.parserFoundString(*this, std::move(value));
        _state->parserShouldTransitionTo(*this, token);
        break;
      case TokenTrue:
      case TokenFalse:
        delegate.parserFoundBoolean(*this, token == TokenTrue);
        _state->parserShouldTransitionTo(*this, token);
        break;
      case TokenNull:
        delegate.parserFoundNull(*this);
        _state->parserShouldTransitionTo(*this, token);
        break;
      case TokenError:
      case TokenEndOfInput: break;  // handled above
    }
    if (_state == errorState) {  // the depth limit was hit
      _tokeniser.setCursor(in);
      return ParseError;
    }
  }
}

TarnJsonParseStatus TarnJsonStreamParser::finish() {
  TarnJsonTokenKind unfinished = _tokeniser.unfinishedTokenKind();
  if (_state == TarnJsonStreamParserStateComplete::sharedInstance() &&
      unfinished != TokenEndOfInput) {
    notExpected(unfinished);
    return ParseError;
  }
  return _state->parserShouldReturn(*this);
}

void TarnJsonStreamParser::notExpected(TarnJsonTokenKind token) {
  _error = std::string("Token '") + tokenName(token) + "' not expected " + _state->name();
  _state = TarnJsonStreamParserStateError::sharedInstance();
}

void TarnJsonStreamParser::maxDepthError() {
  _error = "Input depth exceeds max depth";
  _state = TarnJsonStreamParserStateError::sharedInstance();
}

const char* TarnJsonStreamParser::tokenName(TarnJsonTokenKind token) const {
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
  AssertionHandler::handleFailure("-[TarnJsonStreamParser tokenName:]", this,
                                  "JSON3/TarnJsonStreamParser", 117, "Should not get here");
}

}  // namespace tarn
