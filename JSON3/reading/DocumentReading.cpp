#include "JSON3/reading/DocumentReading.h"

#include <new>

#include "JSON3/TarnJsonTokeniser.h"
#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/impl/TarnJsonStreamParserAdapter.h"
#include "JSON3/reading/GrammarWalk.h"

namespace tarn::detail {

namespace {

// An open container: its contents so far are the tail of the elements or the members from
// `first` on.
struct Opened {
  size_t first;
  uint64_t heapEntries;  // of the scratch stacks, when it opened
  Place at;
};

// What a whole-text read keeps while its walk runs: the scratch stacks and the document made.
// Every Value on them comes from the read's arena, so a read that fails, a step that throws
// included, lets the arena go whole instead of destroying what it leaves on the stacks: the
// walk's builder need not hand its tops back, and keeps them in registers.
class DocumentStacks {
 public:
  explicit DocumentStacks(ValueArena& arena)
      : open(initialStackCapacity),
        elements(initialContentsCapacity, ValueArena::adoptionHeadroom),
        members(initialContentsCapacity),
        _arena(arena) {}
  DocumentStacks(const DocumentStacks&) = delete;
  DocumentStacks& operator=(const DocumentStacks&) = delete;
  ~DocumentStacks() {
    // What is left on the stacks was moved into the tree, or goes with the arena.
    elements.setTop(elements.data());
    members.setTop(members.data());
    if (_taken) return;
    new (&document) Value();  // a document made before a fault after it goes with the arena
    _arena.abandon();
  }
  Value takeDocument() noexcept {
    _taken = true;
    return std::move(document);
  }

  Scratch<Opened> open;
  Scratch<Value> elements;
  Scratch<Member> members;
  Value document;

 private:
  ValueArena& _arena;
  bool _taken = false;
};

// The walk's handler for a whole text: each value is read straight into its slot on the scratch
// stacks (a member's key into its member, its value beside it), and each container is made at
// its exact size when it closes. Every heap value of the tree is made in the arena, and the
// builder counts them as they come (each holds one reference to the arena), so that a container
// takes its entries' references without a walk over them. The outer-most array takes the
// scratch of its elements over instead of a copy. The walk holds it in registers: the tops of
// the element and member stacks and the count are its own, the rest lies where it points.
class DocumentBuilder {
 public:
  static constexpr bool textIsWhole = true;

  DocumentBuilder(DocumentStacks& stacks, ValueArena& arena, size_t maxDepth)
      : _stacks(&stacks),
        _arena(&arena),
        _maxDepth(maxDepth),
        _elements(stacks.elements.top()),
        _members(stacks.members.top()) {}

  bool multipleDocuments() const noexcept { return false; }
  size_t depth() const noexcept { return _stacks->open.size(); }
  size_t maxDepth() const noexcept { return _maxDepth; }

  template <Place at, TarnJsonContainerType type>
  void open() {
    const size_t first = type == ContainerArray ? size_t(_elements.at - _stacks->elements.data())
                                                : size_t(_members.at - _stacks->members.data());
    _stacks->open.push({first, _heapEntries, at});
  }
  template <TarnJsonContainerType type>
  [[gnu::always_inline]] Value close(Place& opener) {
    // Field by field: a copy of the whole entry goes through a vector register, and a field
    // read back from it waits for the store.
    const Opened& opened = _stacks->open.back();
    const size_t firstIndex = opened.first;
    const uint64_t heapEntries = opened.heapEntries;
    opener = opened.at;
    _stacks->open.pop();
    const uint64_t references = _heapEntries - heapEntries;
    if constexpr (type == ContainerArray) {
      Value* first = _stacks->elements.data() + firstIndex;
      const size_t size = size_t(_elements.at - first);
      // The container is one heap value of its own, unless it is empty (the one shared empty
      // container, which nobody counts).
      _heapEntries = heapEntries + (size > 0);
      if (opener == Place::Start) [[unlikely]] {
        _elements = {nullptr, nullptr};
        return _arena->adoptArray(_stacks->elements.releaseBlock(), size, references);
      }
      Value array = _arena->takeArray({first, size}, references);
      _elements.at = first;
      return array;
    } else {
      Member* first = _stacks->members.data() + firstIndex;
      const size_t size = size_t(_members.at - first);
      _heapEntries = heapEntries + (size > 0);
      Value dictionary = _arena->takeDictionary({first, size}, references);
      _members.at = first;
      return dictionary;
    }
  }
  template <TarnJsonContainerType, Place opener>
  [[gnu::always_inline]] void closedAt(Place, Value&& made) {
    if constexpr (rule(opener).holder == Holder::Document) {
      _stacks->document = std::move(made);
    } else {
      new (&room<opener>()) Value(std::move(made));
      madeAt<opener>();
    }
  }

  // Where a value read at `at` is made, unreleased: past the top for a key or an element (the
  // stack grows first when it is full), and the Null that its key left for a member's value.
  template <Place at>
  [[gnu::always_inline]] Value& room() {
    if constexpr (rule(at).needKey) {
      if (_members.at == _members.end) [[unlikely]]
        _members = _stacks->members.growAt(_members.at);
      return _members.at->key;
    } else if constexpr (rule(at).holder == Holder::Element) {
      if (_elements.at == _elements.end) [[unlikely]]
        _elements = _stacks->elements.growAt(_elements.at);
      return *_elements.at;
    } else {
      return _members.at[-1].value;
    }
  }
  template <Place at, TarnJsonTokenKind token>
  [[gnu::always_inline]] void found(Place, bool heap) {
    if constexpr (token == TokenNull)
      new (&room<at>()) Value(Value::typeValue(missingValueCode));
    else if constexpr (token == TokenTrue || token == TokenFalse)
      new (&room<at>()) Value(Value::booleanValue(token == TokenTrue));
    _heapEntries += heap;
    madeAt<at>();
  }
  void moved(Place) noexcept {}

 private:
  // The value made in room<at>() is taken onto its stack: a key with a Null for its value.
  template <Place at>
  [[gnu::always_inline]] void madeAt() noexcept {
    if constexpr (rule(at).needKey) {
      new (&_members.at->value) Value();
      ++_members.at;
    } else if constexpr (rule(at).holder == Holder::Element) {
      ++_elements.at;
    }
  }

  DocumentStacks* _stacks;
  ValueArena* _arena;
  size_t _maxDepth;
  Scratch<Value>::Top _elements;
  Scratch<Member>::Top _members;
  uint64_t _heapEntries = 0;  // the heap values on the scratch stacks
};

}  // namespace

std::optional<Value> readDocument(std::string_view text, ValueArena& arena, size_t maxDepth,
                                  ReadingFault& fault, bool wellFormed) {
  TarnJsonTokeniser tokeniser;
  tokeniser.setValueArena(&arena);
  tokeniser.borrowData(text);
  tokeniser.setKnownWellFormed(wellFormed);
  Refusal refusal;
  DocumentStacks stacks(arena);
  GrammarWalk<DocumentBuilder> walk(tokeniser, refusal, stacks, arena, maxDepth);
  TarnJsonUTF8Stream::Cursor in = tokeniser.cursor();
  Place place = Place::Start;
  switch (walk.run(in, place)) {
    case ParseComplete: return stacks.takeDocument();
    case ParseWaiting: fault = {errorText::unexpectedEndOfInput, text.size()}; break;
    case ParseError: fault = {std::move(refusal.error), refusal.index}; break;
  }
  return std::nullopt;
}

}  // namespace tarn::detail
