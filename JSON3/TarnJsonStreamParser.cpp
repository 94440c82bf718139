#include "JSON3/TarnJsonStreamParser.h"

#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/TarnJsonStreamParserState.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/detail/TreeBuilding.h"
#include "JSON3/impl/TokenScans.h"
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

// Made on first use, so that nothing of the reader runs before main.
IgnoringDelegate& ignoringDelegate() {
  static IgnoringDelegate delegate;
  return delegate;
}

uint16_t unitAt(TarnJsonUTF8Stream::Cursor at, size_t index) noexcept {
  uint16_t unit = 0;
  at.setIndex(index);
  at.getUnichar(unit);
  return unit;
}

bool isDigit(uint16_t unit) noexcept { return uint16_t(unit - '0') <= 9; }

// The opening quotation mark of the string that ends before `end`: the nearest one before its
// closing mark that no odd run of backslashes escapes.
size_t stringStartBefore(TarnJsonUTF8Stream::Cursor at, size_t end) noexcept {
  size_t quote = end - 1;
  for (;;) {
    do --quote;
    while (unitAt(at, quote) != '"');
    size_t backslashes = 0;
    while (backslashes < quote && unitAt(at, quote - 1 - backslashes) == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
  }
}

// The first byte of the number that ends before `end`. Its bytes are digits, '.', 'e', 'E',
// '+' and '-', and a '-' after anything but an exponent's letter is where it starts; a number
// starts with '-' or a digit, never with the letters that the scan may take from a token before
// it ("true1", "false-1").
size_t numberStartBefore(TarnJsonUTF8Stream::Cursor at, size_t end) noexcept {
  size_t start = end;
  for (; start > 0; --start) {
    const uint16_t unit = unitAt(at, start - 1);
    if (unit == '-') {
      const uint16_t letter = start > 1 ? unitAt(at, start - 2) : 0;
      if (letter != 'e' && letter != 'E') return start - 1;
    } else if (!isDigit(unit) && unit != '.' && unit != 'e' && unit != 'E' && unit != '+') {
      break;
    }
  }
  for (uint16_t unit = unitAt(at, start); !isDigit(unit) && unit != '-';)
    unit = unitAt(at, ++start);
  return start;
}

// Where the token that the parser has just read, ending at the cursor, began: found again only
// after a failure, so that reading keeps no token's start.
size_t tokenStartBefore(TarnJsonUTF8Stream::Cursor at, TarnJsonTokenKind token) noexcept {
  const size_t end = at.index();
  switch (token) {
    case TokenTrue:
    case TokenNull: return end - 4;
    case TokenFalse: return end - 5;
    case TokenString: return stringStartBefore(at, end);
    case TokenNumber: return numberStartBefore(at, end);
    default: return end - 1;  // a bracket or a separator
  }
}

constexpr size_t defaultMaxDepth = 32;

}  // namespace

TarnJsonStreamParser::TarnJsonStreamParser()
    : _delegate(&ignoringDelegate()), _state(TarnJsonStreamParserStateStart::sharedInstance()) {
  _stateStack.reserve(defaultMaxDepth);
}

TarnJsonStreamParserDelegate* TarnJsonStreamParser::delegate() const noexcept {
  return _delegate == &ignoringDelegate() ? nullptr : _delegate;
}

void TarnJsonStreamParser::setDelegate(TarnJsonStreamParserDelegate* delegate) noexcept {
  _delegate = delegate ? delegate : &ignoringDelegate();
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
  _bytesRead += data.size();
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
      setErrorOffset(in, _tokeniser.faultyTokenStart());
      return ParseError;
    }
    if (token == TokenEndOfInput) {
      _tokeniser.setCursor(in);
      return _state->parserShouldReturn(*this);
    }
    if (!_state->parserShouldAcceptToken(*this, token)) {
      _tokeniser.setCursor(in);
      notExpected(token);
      setErrorOffset(in, tokenStartBefore(in, token));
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
      setErrorOffset(in, in.index() - 1);  // the opening bracket
      return ParseError;
    }
  }
}

TarnJsonParseStatus TarnJsonStreamParser::finish() {
  TarnJsonTokenKind unfinished = _tokeniser.unfinishedTokenKind();
  if (_state == TarnJsonStreamParserStateComplete::sharedInstance() &&
      unfinished != TokenEndOfInput) {
    notExpected(unfinished);
    setErrorOffset(_tokeniser.cursor(), _tokeniser.cursor().index());  // held back whole
    return ParseError;
  }
  return _state->parserShouldReturn(*this);
}

void TarnJsonStreamParser::notExpected(TarnJsonTokenKind token) {
  _error = detail::errorText::notExpected(tokenName(token), _state->name());
  _state = TarnJsonStreamParserStateError::sharedInstance();
}

void TarnJsonStreamParser::setErrorOffset(TarnJsonUTF8Stream::Cursor at, size_t index) noexcept {
  _errorOffset = _bytesRead - (at.length() - index);
}

void TarnJsonStreamParser::maxDepthError() {
  _error = detail::errorText::maxDepth;
  _state = TarnJsonStreamParserStateError::sharedInstance();
}

const char* TarnJsonStreamParser::tokenName(TarnJsonTokenKind token) const {
  if (const char* name = detail::errorText::tokenName(token)) return name;
  AssertionHandler::handleFailure("-[TarnJsonStreamParser tokenName:]", this,
                                  "JSON3/TarnJsonStreamParser", 117, "Should not get here");
}

}  // namespace tarn
