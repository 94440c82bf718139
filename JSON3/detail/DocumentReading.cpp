#include "JSON3/detail/DocumentReading.h"

#include "JSON3/TarnJsonTokeniser.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/detail/GrammarWalk.h"
#include "JSON3/detail/TreeBuilding.h"

namespace tarn::detail {

namespace {

// The walk's handler for a whole text: each value is read straight into its slot on the scratch
// stacks (a member's key into its member, its value beside it), and each container is made at
// its exact size when it closes.
class DocumentBuilder {
 public:
  static constexpr bool textIsWhole = true;

  DocumentBuilder(ValueArena& arena, size_t maxDepth)
      : _arena(arena),
        _maxDepth(maxDepth),
        _open(initialStackCapacity),
        _elements(initialContentsCapacity),
        _members(initialContentsCapacity) {}

  bool multipleDocuments() const noexcept { return false; }
  size_t depth() const noexcept { return _open.size(); }
  size_t maxDepth() const noexcept { return _maxDepth; }

  template <Place at, TarnJsonContainerType type>
  void open() {
    _open.push({type == ContainerArray ? _elements.size() : _members.size(), at});
  }
  template <TarnJsonContainerType type>
  [[gnu::always_inline]] Value close(Place& opener) {
    const Opened opened = _open.back();
    _open.pop();
    opener = opened.at;
    if constexpr (type == ContainerArray) return takeArray(&_arena, _elements, opened.first);
    return takeDictionary(&_arena, _members, opened.first);
  }
  template <TarnJsonContainerType, Place opener>
  [[gnu::always_inline]] void closedAt(Place, Value&& made) {
    if constexpr (rule(opener).holder == Holder::Element)
      _elements.push(std::move(made));
    else if constexpr (rule(opener).holder == Holder::MemberValue)
      _members.back().value = std::move(made);
    else
      _document = std::move(made);
  }

  template <Place at>
  [[gnu::always_inline]] Value& slot() {
    if constexpr (rule(at).needKey)
      return _members.emplace().key;
    else if constexpr (rule(at).holder == Holder::Element)
      return _elements.emplace();
    else
      return _members.back().value;
  }
  template <Place, TarnJsonTokenKind>
  void found(Place) noexcept {}
  void moved(Place) noexcept {}

  Value takeDocument() noexcept { return std::move(_document); }

 private:
  // An open container: its contents so far are the tail of the elements or the members from
  // `first` on.
  struct Opened {
    size_t first;
    Place at;
  };

  ValueArena& _arena;
  size_t _maxDepth;
  Scratch<Opened> _open;
  Scratch<Value> _elements;
  Scratch<Member> _members;
  Value _document;
};

}  // namespace

std::optional<Value> readDocument(std::string_view text, ValueArena& arena, size_t maxDepth,
                                  ReadingFault& fault) {
  TarnJsonTokeniser tokeniser;
  tokeniser.setValueArena(&arena);
  tokeniser.borrowData(text);
  Refusal refusal;
  GrammarWalk<DocumentBuilder> walk(tokeniser, refusal, arena, maxDepth);
  TarnJsonUTF8Stream::Cursor in = tokeniser.cursor();
  Place place = Place::Start;
  switch (walk.run(in, place)) {
    case ParseComplete: return walk.handler().takeDocument();
    case ParseWaiting: fault = {errorText::unexpectedEndOfInput, text.size()}; break;
    case ParseError: fault = {std::move(refusal.error), refusal.index}; break;
  }
  return std::nullopt;
}

}  // namespace tarn::detail
