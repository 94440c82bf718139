#include "JSON3/TarnJsonStreamParser.h"

#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/TarnJsonStreamParserState.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/impl/TarnJsonStreamParserAdapter.h"
#include "JSON3/impl/TarnJsonStreamParserState.h"
#include "JSON3/reading/GrammarWalk.h"
#include "platform/AssertionHandler.h"

namespace tarn {

namespace {

// Stands in for a missing delegate, so that the walk never tests for one.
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

constexpr size_t defaultMaxDepth = 32;

}  // namespace

namespace detail {

// The walk's handler for the stream parser: each step becomes the delegate's event, and the
// parser's state and stack follow the walk as the states' table says, so that a delegate sees
// them as every step leaves them (a scalar's event before the move, a closing bracket's after).
template <typename Events>
class ParserEvents {
 public:
  static constexpr bool textIsWhole = false;

  ParserEvents(TarnJsonStreamParser& parser, Events events) noexcept
      : _parser(parser), _events(events) {}

  bool multipleDocuments() const noexcept { return _parser._supportMultipleDocuments; }
  size_t depth() const noexcept { return _parser._stateStack.size(); }
  size_t maxDepth() const noexcept { return _parser._maxDepth; }

  template <Place, TarnJsonContainerType type>
  [[gnu::always_inline]] void open() {
    _parser.startContainer(_events, type == ContainerObject);
  }
  template <TarnJsonContainerType>
  Value close(Place& opener) noexcept {
    opener = placeOf(_parser._stateStack.back());
    _parser._stateStack.pop_back();
    return Value();
  }
  template <TarnJsonContainerType type, Place>
  [[gnu::always_inline]] void closedAt(Place next, Value&&) {
    moved(next);
    if constexpr (type == ContainerArray)
      _events.parserFoundArrayEnd(_parser);
    else
      _events.parserFoundObjectEnd(_parser);
  }

  // Null between tokens, since the tokeniser's steps write over it unreleased: each event is
  // handed the token as a temporary of its own, whether it takes it or not.
  template <Place>
  Value& room() noexcept {
    return _token;
  }
  template <Place at, TarnJsonTokenKind token>
  [[gnu::always_inline]] void found(Place next, bool) {
    if constexpr (token == TokenString && rule(at).needKey)
      _events.parserFoundObjectKey(_parser, Value(std::move(_token)));
    else if constexpr (token == TokenString)
      _events.parserFoundString(_parser, Value(std::move(_token)));
    else if constexpr (token == TokenNumber)
      _events.parserFoundNumber(_parser, Value(std::move(_token)));
    else if constexpr (token == TokenNull)
      _events.parserFoundNull(_parser);
    else
      _events.parserFoundBoolean(_parser, token == TokenTrue);
    moved(next);
  }
  void moved(Place next) noexcept { _parser._state = stateOf(next); }

 private:
  TarnJsonStreamParser& _parser;
  Events _events;
  Value _token;  // a string or number read, until its event takes it
};

}  // namespace detail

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

template <typename Delegate>
[[gnu::always_inline]] inline void TarnJsonStreamParser::startContainer(Delegate& delegate,
                                                                        bool object) {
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

void TarnJsonStreamParser::handleArrayStart() {
  if (_stateStack.size() >= _maxDepth) return maxDepthError();
  startContainer(*_delegate, false);
}

void TarnJsonStreamParser::handleObjectStart() {
  if (_stateStack.size() >= _maxDepth) return maxDepthError();
  startContainer(*_delegate, true);
}

TarnJsonParseStatus TarnJsonStreamParser::parse(std::string_view data) {
  _tokeniser.borrowData(data);
  _bytesRead += data.size();
  TarnJsonParseStatus status = ParseError;
  if (_state != TarnJsonStreamParserStateError::sharedInstance()) {
    if (_treeBuilder)
      status = walk(detail::TreeBuilderEvents(*_treeBuilder));
    else
      status = walk<TarnJsonStreamParserDelegate&>(*_delegate);
  }
  _tokeniser.keepUnconsumedBytes();
  return status;
}

template <typename Events>
TarnJsonParseStatus TarnJsonStreamParser::walk(Events delegate) {
  detail::Refusal refusal;
  detail::GrammarWalk<detail::ParserEvents<Events>> grammar(_tokeniser, refusal, *this, delegate);
  // The read position stays in a register while the walk runs; it goes back to the tokeniser
  // whenever the walk ends.
  TarnJsonUTF8Stream::Cursor in = _tokeniser.cursor();
  detail::Place place = detail::placeOf(_state);
  TarnJsonParseStatus status = grammar.run(in, place);
  _tokeniser.setCursor(in);
  if (status == ParseError) {
    _state = TarnJsonStreamParserStateError::sharedInstance();
    _error = std::move(refusal.error);
    setErrorOffset(in, refusal.index);
  }
  return status;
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

void TarnJsonStreamParserState::parserShouldTransitionTo(TarnJsonStreamParser& parser,
                                                         TarnJsonTokenKind token) const noexcept {
  if (uint32_t(token) >= _successors.size()) return;
  const TarnJsonStreamParserState* next = _successors[token];
  if (!next) return;
  if (next == TarnJsonStreamParserStateComplete::sharedInstance() &&
      parser.supportMultipleDocuments())
    return;
  parser.setState(next);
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
