#include "JSON3/reading/DocumentReading.h"

#include "JSON3/TarnJsonTokeniser.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/impl/TarnJsonStreamParserAdapter.h"
#include "JSON3/reading/GrammarWalk.h"

namespace tarn::detail {

namespace {

// The walk's handler for a whole text: each value is read straight into its slot on the scratch
// stacks (a member's key into its member, its value beside it), and each container is made at
// its exact size when it closes. Every heap value of the tree is made in the arena, and the
// builder counts them as they come (each holds one reference to the arena), so that a container
// takes its entries' references without a walk over them. The outer-most array takes the
// scratch of its elements over instead of a copy.
class DocumentBuilder {
 public:
  static constexpr bool textIsWhole = true;

  DocumentBuilder(ValueArena& arena, size_t maxDepth)
      : _arena(arena),
        _maxDepth(maxDepth),
        _open(initialStackCapacity),
        _elements(initialContentsCapacity, ValueArena::adoptionHeadroom),
        _members(initialContentsCapacity) {}

  bool multipleDocuments() const noexcept { return false; }
  size_t depth() const noexcept { return _open.size(); }
  size_t maxDepth() const noexcept { return _maxDepth; }

  template <Place at, TarnJsonContainerType type>
  void open() {
    _open.push({type == ContainerArray ? _elements.size() : _members.size(), _heapEntries, at});
  }
  template <TarnJsonContainerType type>
  [[gnu::always_inline]] Value close(Place& opener) {
    const Opened opened = _open.back();
    _open.pop();
    opener = opened.at;
    const uint64_t references = _heapEntries - opened.heapEntries;
    const size_t size =
        (type == ContainerArray ? _elements.size() : _members.size()) - opened.first;
    // The container is one heap value of its own, unless it is empty (the one shared empty
    // container, which nobody counts).
    _heapEntries = opened.heapEntries + (size > 0);
    if constexpr (type == ContainerArray) {
      if (opened.at == Place::Start) [[unlikely]]
        return _arena.adoptArray(_elements.releaseBlock(), size, references);
      Value array = _arena.takeArray(_elements.from(opened.first), references);
      _elements.dropMovedFrom(opened.first);
      return array;
    } else {
      Value dictionary = _arena.takeDictionary(_members.from(opened.first), references);
      _members.dropMovedFrom(opened.first);
      return dictionary;
    }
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
  template <Place, TarnJsonTokenKind token>
  [[gnu::always_inline]] void found(Place, const Value& slot) noexcept {
    if constexpr (token == TokenString || token == TokenNumber)
      _heapEntries += slot.holdsHeapObject();
  }
  void moved(Place) noexcept {}

  Value takeDocument() noexcept { return std::move(_document); }

 private:
  // An open container: its contents so far are the tail of the elements or the members from
  // `first` on.
  struct Opened {
    size_t first;
    uint64_t heapEntries;  // of the scratch stacks, when it opened
    Place at;
  };

  ValueArena& _arena;
  size_t _maxDepth;
  Scratch<Opened> _open;
  Scratch<Value> _elements;
  Scratch<Member> _members;
  uint64_t _heapEntries = 0;  // the heap values on the scratch stacks
  Value _document;
};

}  // namespace

std::optional<Value> readDocument(std::string_view text, ValueArena& arena, size_t maxDepth,
                                  ReadingFault& fault, bool wellFormed) {
  TarnJsonTokeniser tokeniser;
  tokeniser.setValueArena(&arena);
  tokeniser.borrowData(text);
  tokeniser.setKnownWellFormed(wellFormed);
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
