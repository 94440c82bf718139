#pragma once
// The one walk of JSON's grammar, generated at compile time from the table of JSON3/grammar/
// Grammar.h: each place's step tests only for the tokens its rule accepts, reads them with the
// tokeniser's own steps and goes where the rule says; whatever else stands there is refused with
// the stream parser's error text, at the offset where the refused token starts. Both front doors
// run it: the whole-text read (DocumentReading.cpp) and the stream parser, which gives it each
// piece and resumes it at the place where the last piece ended, at a token's boundary (a token
// cut off by a piece's end is read again whole with the next). A whole text never stops midway,
// so it pays nothing for that. For the reader's own sources only.
//
//   GrammarWalk<Builder> walk(tokeniser, refusal, stacks, arena, maxDepth);   // makes its Builder
//   Place place = Place::Start;
//   TarnJsonParseStatus status = walk.run(in, place);   // ParseWaiting: resume later at `place`
//
// What the walk asks of its Handler (a tree builder, or the stream parser's events). The walk
// runs on a copy of it, a local that no store through a pointer can touch, so that what it
// keeps stays in registers; what must outlast the walk goes where the handler points. Nothing
// catches what a step throws (an exception path would keep the copy in memory): what the
// handler's cleanup needs must be where it points before any step that may throw.
//   static constexpr bool textIsWhole;   no more input follows: a token cut by the end is final
//   bool multipleDocuments(); size_t depth(); size_t maxDepth();
//   open<Place at, ContainerArray or ContainerObject>()          a container opens at `at`
//   Value close<type>(Place& opener)                              it closes: the container made,
//                                                                 and the place where it opened
//   closedAt<type, Place opener>(Place next, Value&& made)        and goes where it opened
//   Value& room<Place at>()                                       where a string or number read
//                                                                 at `at` is made (the fresh
//                                                                 Value of the tokeniser's steps)
//   found<Place at, TarnJsonTokenKind>(Place next, bool heap)     a scalar has been read there
//                                                                 (a literal is made by found)
//   moved(Place next)                                             past a separator

#include <cstddef>
#include <string>
#include <utility>

#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/TarnJsonTokeniser.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/grammar/Grammar.h"
#include "JSON3/impl/TarnJsonTokeniser.h"

namespace tarn::detail {

// Why a walk ended with ParseError: the text, and the position in the buffer where the refused
// token (or the bracket past the depth limit, or the fault inside a token) starts.
struct Refusal {
  std::string error;
  size_t index = 0;
};

// The walk's steps, as macros for its one function (GrammarWalk::run): a label per place, and
// every step ends with a jump to the label of the place its rule names, known when the walk is
// compiled, except where a container closes.
#define TARN_GO(target)                                                 \
  do {                                                                  \
    constexpr Place to = (target);                                      \
    if constexpr (to == Place::Start) goto atStart;                     \
    if constexpr (to == Place::Complete) goto atComplete;               \
    if constexpr (to == Place::ObjectStart) goto atObjectStart;         \
    if constexpr (to == Place::ObjectGotKey) goto atObjectGotKey;       \
    if constexpr (to == Place::ObjectSeparator) goto atObjectSeparator; \
    if constexpr (to == Place::ObjectGotValue) goto atObjectGotValue;   \
    if constexpr (to == Place::ObjectNeedKey) goto atObjectNeedKey;     \
    if constexpr (to == Place::ArrayStart) goto atArrayStart;           \
    if constexpr (to == Place::ArrayGotValue) goto atArrayGotValue;     \
    if constexpr (to == Place::ArrayNeedValue) goto atArrayNeedValue;   \
  } while (false)
// A container closes (two labels, one per kind, for every place that closes one), then the
// reader goes on where it opened: at one of the places whose rule accepts an opening bracket.
// ArrayStart and ArrayNeedValue go on alike, and are told apart by neither.
#define TARN_CLOSED_AT(type, opener)                                            \
  {                                                                             \
    constexpr Place next = rule(opener).next[endToken(type)];                   \
    if constexpr (next == Place::Complete) {                                    \
      /* The end of one document leaves the reader where the next may start. */ \
      if (handler.multipleDocuments()) {                                        \
        handler.template closedAt<type, opener>(opener, std::move(made));       \
        TARN_GO(opener);                                                        \
      }                                                                         \
    }                                                                           \
    handler.template closedAt<type, opener>(next, std::move(made));             \
    TARN_GO(next);                                                              \
  }
#define TARN_CLOSING(type)                                                                 \
  {                                                                                        \
    in.skip();                                                                             \
    Place popped;                                                                          \
    Value made = handler.template close<type>(popped);                                     \
    static_assert(                                                                         \
        openers() == (placeBit(Place::ObjectSeparator) | placeBit(Place::ArrayNeedValue) | \
                      placeBit(Place::ArrayStart) | placeBit(Place::Start)),               \
        "a container closes at one of the places named here");                             \
    static_assert(alike(Place::ArrayStart, Place::ArrayNeedValue));                        \
    if (popped == Place::ObjectSeparator) TARN_CLOSED_AT(type, Place::ObjectSeparator)     \
    if (popped != Place::Start) TARN_CLOSED_AT(type, Place::ArrayNeedValue)                \
    TARN_CLOSED_AT(type, Place::Start)                                                     \
  }
// A string, number or literal is read by one block for all the places that read it alike
// (the same container, key or not, the same next place): its label is named by the first of
// them, and `reading` is the place where it stands, for a failure's sake.
#define TARN_READ_AT(first, kind, label) \
  if constexpr (readerOf(at) == Place::first && (kind) == token) goto label;
#define TARN_READ(kind)                                                           \
  if constexpr (constexpr TarnJsonTokenKind token = (kind); accepts(at, token)) { \
    reading = at;                                                                 \
    TARN_READ_AT(ObjectStart, TokenString, readKey)                               \
    TARN_READ_AT(ObjectSeparator, TokenString, readMemberString)                  \
    TARN_READ_AT(ObjectSeparator, TokenNumber, readMemberNumber)                  \
    TARN_READ_AT(ObjectSeparator, TokenTrue, readMemberTrue)                      \
    TARN_READ_AT(ObjectSeparator, TokenFalse, readMemberFalse)                    \
    TARN_READ_AT(ObjectSeparator, TokenNull, readMemberNull)                      \
    TARN_READ_AT(ArrayStart, TokenString, readElementString)                      \
    TARN_READ_AT(ArrayStart, TokenNumber, readElementNumber)                      \
    TARN_READ_AT(ArrayStart, TokenTrue, readElementTrue)                          \
    TARN_READ_AT(ArrayStart, TokenFalse, readElementFalse)                        \
    TARN_READ_AT(ArrayStart, TokenNull, readElementNull)                          \
  }                                                                               \
  break;
#define TARN_READER(label, first, token)                      \
  label : {                                                   \
    constexpr Place at = Place::first;                        \
    if (!scalar<at, token>(handler, in, reading)) goto ended; \
    TARN_GO(rule(at).next[token]);                            \
  }
// The step of one place: a case for every token, and those its rule does not accept are
// refused; the compiler lays out what is left.
#define TARN_STEP(here)                                              \
  at##here : {                                                       \
    constexpr Place at = Place::here;                                \
    const int unit = nextUnit(in);                                   \
    switch (unit) {                                                  \
      case ',':                                                      \
        if constexpr (accepts(at, TokenValueSeparator)) {            \
          separator<at, TokenValueSeparator>(handler, in);           \
          TARN_GO(rule(at).next[TokenValueSeparator]);               \
        }                                                            \
        break;                                                       \
      case ':':                                                      \
        if constexpr (accepts(at, TokenKeyValueSeparator)) {         \
          separator<at, TokenKeyValueSeparator>(handler, in);        \
          TARN_GO(rule(at).next[TokenKeyValueSeparator]);            \
        }                                                            \
        break;                                                       \
      case '"': TARN_READ(TokenString)                               \
      case '-':                                                      \
      case '0':                                                      \
      case '1':                                                      \
      case '2':                                                      \
      case '3':                                                      \
      case '4':                                                      \
      case '5':                                                      \
      case '6':                                                      \
      case '7':                                                      \
      case '8':                                                      \
      case '9': TARN_READ(TokenNumber)                               \
      case 't': TARN_READ(TokenTrue)                                 \
      case 'f': TARN_READ(TokenFalse)                                \
      case 'n': TARN_READ(TokenNull)                                 \
      case '{':                                                      \
        if constexpr (accepts(at, TokenObjectStart)) {               \
          if (!open<at, ContainerObject>(handler, in)) goto ended;   \
          goto atObjectStart;                                        \
        }                                                            \
        break;                                                       \
      case '[':                                                      \
        if constexpr (accepts(at, TokenArrayStart)) {                \
          if (!open<at, ContainerArray>(handler, in)) goto ended;    \
          goto atArrayStart;                                         \
        }                                                            \
        break;                                                       \
      case '}':                                                      \
        if constexpr (accepts(at, TokenObjectEnd)) goto closeObject; \
        break;                                                       \
      case ']':                                                      \
        if constexpr (accepts(at, TokenArrayEnd)) goto closeArray;   \
        break;                                                       \
      case endOfText: stop(at); goto ended;                          \
      default: break;                                                \
    }                                                                \
    refuse(at, in);                                                  \
    goto ended;                                                      \
  }

template <typename Handler>
class GrammarWalk {
 public:
  using Cursor = TarnJsonUTF8Stream::Cursor;

  // The handler is made in the walk, from the arguments after the tokeniser and the refusal.
  template <typename... HandlerArguments>
  GrammarWalk(TarnJsonTokeniser& tokeniser, Refusal& refusal, HandlerArguments&&... arguments)
      : _handler(std::forward<HandlerArguments>(arguments)...),
        _tokeniser(tokeniser),
        _refusal(refusal) {}

  // Walks from `place` until the input ends (the status that the place's rule gives then, with
  // `place` where to resume and the cursor on the first byte not taken) or a token is refused
  // (ParseError; the refusal says why). Flattened, and kept whole: every step inline, and the
  // cursor and the handler locals that no call outside the walk sees, so that they stay in
  // registers.
  [[gnu::flatten, gnu::noinline]] TarnJsonParseStatus run(Cursor& cursor, Place& place) {
    Handler handler = _handler;
    return walk(handler, cursor, place);
  }

 private:
  static constexpr int endOfText = -1;

  [[gnu::always_inline]] TarnJsonParseStatus walk(Handler& handler, Cursor& cursor, Place& place) {
    Cursor in = cursor;
    Place reading = Place::None;
    switch (place) {  // where the last piece ended
      case Place::Start: goto atStart;
      case Place::Complete: goto atComplete;
      case Place::ObjectStart: goto atObjectStart;
      case Place::ObjectGotKey: goto atObjectGotKey;
      case Place::ObjectSeparator: goto atObjectSeparator;
      case Place::ObjectGotValue: goto atObjectGotValue;
      case Place::ObjectNeedKey: goto atObjectNeedKey;
      case Place::ArrayStart: goto atArrayStart;
      case Place::ArrayGotValue: goto atArrayGotValue;
      case Place::ArrayNeedValue: goto atArrayNeedValue;
      case Place::Error:
      case Place::None: break;
    }
    return ParseError;  // a walk never starts in error

    TARN_STEP(ObjectStart)
    TARN_STEP(ObjectNeedKey)
    TARN_STEP(ObjectGotKey)
    TARN_STEP(ObjectSeparator)
    TARN_STEP(ObjectGotValue)
    TARN_STEP(ArrayStart)
    TARN_STEP(ArrayNeedValue)
    TARN_STEP(ArrayGotValue)
    TARN_STEP(Start)
    TARN_STEP(Complete)
    TARN_READER(readKey, ObjectStart, TokenString)
    TARN_READER(readMemberString, ObjectSeparator, TokenString)
    TARN_READER(readMemberNumber, ObjectSeparator, TokenNumber)
    TARN_READER(readMemberTrue, ObjectSeparator, TokenTrue)
    TARN_READER(readMemberFalse, ObjectSeparator, TokenFalse)
    TARN_READER(readMemberNull, ObjectSeparator, TokenNull)
    TARN_READER(readElementString, ArrayStart, TokenString)
    TARN_READER(readElementNumber, ArrayStart, TokenNumber)
    TARN_READER(readElementTrue, ArrayStart, TokenTrue)
    TARN_READER(readElementFalse, ArrayStart, TokenFalse)
    TARN_READER(readElementNull, ArrayStart, TokenNull)
  closeObject:
    TARN_CLOSING(ContainerObject)
  closeArray:
    TARN_CLOSING(ContainerArray)
  ended:
    cursor = in;
    if (_stoppedAt == Place::None) return ParseError;
    place = _stoppedAt;
    return rule(_stoppedAt).statusAtEnd;
  }

  static constexpr TarnJsonTokenKind endToken(TarnJsonContainerType type) {
    return type == ContainerArray ? TokenArrayEnd : TokenObjectEnd;
  }

  // The unit of the first byte after any whitespace, which stays current; endOfText after the
  // last.
  [[gnu::always_inline]] static int nextUnit(Cursor& in) noexcept {
    in.skipWhitespace();
    uint16_t unit;
    return in.getUnichar(unit) ? unit : endOfText;
  }

  static constexpr bool isNumberStart(int unit) noexcept {
    return unit == '-' || unsigned(unit - '0') <= 9;
  }

  template <Place at, TarnJsonTokenKind token>
  [[gnu::always_inline]] void separator(Handler& handler, Cursor& in) {
    in.skip();
    handler.moved(rule(at).next[token]);
  }

  // The first place that reads a string, number or literal as `at` does: into the same
  // container, as a key or not, going on to the same place.
  static constexpr Place readerOf(Place at) {
    for (size_t place = 0; place < placeCount; ++place)
      if (readsAlike(Place(place), at)) return Place(place);
    return at;
  }
  static constexpr bool readsAlike(Place a, Place b) {
    constexpr TarnJsonTokenKind scalars[] = {TokenNumber, TokenString, TokenTrue, TokenFalse,
                                             TokenNull};
    for (TarnJsonTokenKind token : scalars)
      if (accepts(a, token) != accepts(b, token) ||
          (accepts(a, token) && rule(a).next[token] != rule(b).next[token]))
        return false;
    return rule(a).holder == rule(b).holder && rule(a).needKey == rule(b).needKey;
  }
  static_assert(readerOf(Place::ObjectNeedKey) == Place::ObjectStart &&
                    readerOf(Place::ArrayNeedValue) == Place::ArrayStart &&
                    readerOf(Place::ObjectSeparator) == Place::ObjectSeparator,
                "the walk's readers are named for the places that read alike");

  // False when the token is cut off by the input's end or faulty; `reading` is the place where
  // it stands.
  template <Place at, TarnJsonTokenKind token>
  [[gnu::always_inline]] bool scalar(Handler& handler, Cursor& in, Place reading) {
    const size_t start = in.index();
    bool heap = false;
    TarnJsonTokenKind read;
    if constexpr (token == TokenString)
      read = _tokeniser.getStringToken(in, handler.template room<at>(), heap);
    else if constexpr (token == TokenNumber)
      read = _tokeniser.getNumberToken(in, handler.template room<at>(), heap);
    else
      read = _tokeniser.getLiteralToken(in, token);
    if (read != token) [[unlikely]] {
      if (read == TokenError)
        fault(start);
      else
        holdBack(reading, start, in);
      return false;
    }
    handler.template found<at, token>(rule(at).next[token], heap);
    return true;
  }

  // False past the depth limit.
  template <Place at, TarnJsonContainerType type>
  [[gnu::always_inline]] bool open(Handler& handler, Cursor& in) {
    if (handler.depth() >= handler.maxDepth()) [[unlikely]] {
      tooDeep(in.index());
      return false;
    }
    handler.template open<at, type>();
    in.skip();
    return true;
  }

  // Two places where a container may open that go on alike once it has closed.
  static constexpr bool alike(Place a, Place b) {
    return rule(a).next[TokenArrayEnd] == rule(b).next[TokenArrayEnd] &&
           rule(a).next[TokenObjectEnd] == rule(b).next[TokenObjectEnd] &&
           rule(a).holder == rule(b).holder;
  }
  static constexpr uint32_t placeBit(Place place) { return uint32_t(1) << unsigned(place); }
  static constexpr uint32_t openers() {
    uint32_t set = 0;
    for (size_t place = 0; place < placeCount; ++place)
      if (accepts(Place(place), TokenArrayStart) || accepts(Place(place), TokenObjectStart))
        set |= placeBit(Place(place));
    return set;
  }

  // The input ends at a token's boundary.
  void stop(Place at) noexcept { _stoppedAt = at; }
  // A token cut off by the input's end, read again whole with the next piece.
  void holdBack(Place at, size_t start, Cursor& in) noexcept {
    in.setIndex(start);
    stop(at);
  }

  // The fault inside a string, number or literal that starts at `start`.
  [[gnu::cold, gnu::noinline]] void fault(size_t start) { _refusal = {*_tokeniser.error(), start}; }

  [[gnu::cold, gnu::noinline]] void tooDeep(size_t bracket) {
    _refusal = {errorText::maxDepth, bracket};
  }

  // The token at `start` that the place does not take: read whole first, since a fault inside
  // it comes first; one cut off by the input's end is held back, unless no input follows and
  // the document is complete (it does not end where its document does).
  [[gnu::always_inline]] void refuse(Place at, Cursor& in) {
    if (refuseAt(at, in)) stop(at);
  }
  // True when the token is cut off and held back (the cursor stays on its first byte).
  [[gnu::cold, gnu::noinline]] bool refuseAt(Place at, Cursor token) {
    const size_t start = token.index();
    Value value;
    TarnJsonTokenKind kind = _tokeniser.getToken(value, token);
    if (kind == TokenError) {
      _refusal = {*_tokeniser.error(), _tokeniser.faultyTokenStart()};
      return false;
    }
    if (kind == TokenEndOfInput) {
      if (!Handler::textIsWhole || at != Place::Complete) return true;
      _tokeniser.setCursor(token);
      kind = _tokeniser.unfinishedTokenKind();
    }
    _refusal = {errorText::notExpected(errorText::tokenName(kind), rule(at).name), start};
    return false;
  }

  Handler _handler;
  TarnJsonTokeniser& _tokeniser;
  Refusal& _refusal;
  Place _stoppedAt = Place::None;
};

#undef TARN_STEP
#undef TARN_READ_AT
#undef TARN_READ
#undef TARN_READER
#undef TARN_CLOSING
#undef TARN_CLOSED_AT
#undef TARN_GO

}  // namespace tarn::detail
