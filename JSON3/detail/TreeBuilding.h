#pragma once
// The tree builder's stacks and its events, inline: the stream parser's loop runs them for a
// tree builder without a call, and the adapter's own events are made of them. For the reader's
// own sources only.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "values/MemoryBudget.h"
#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn::detail {

// A stack of Values or Members whose tops are moved out in runs as containers close. Its room
// grows by doubling (in place where the heap can, as a block of many pages does) and stays while
// its builder lives; entries move by their bytes. Its growth is charged to the budget the tree
// is read under, as the arena's chunks are. Room in front of the entries may be asked for, so
// that the block can become a container's own (ValueArena::adoptArray).
template <typename Entry>
class Scratch {
 public:
  explicit Scratch(size_t capacity, size_t headroom = 0);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  bool empty() const noexcept { return _size == 0; }
  size_t size() const noexcept { return _size; }
  Entry& back() noexcept { return _entries[_size - 1]; }
  const Entry& back() const noexcept { return _entries[_size - 1]; }
  void push(Entry&& entry) {
    if (_size == _capacity) grow();
    new (_entries + _size++) Entry(std::move(entry));
  }
  // A new entry on top, default-made, for the caller to fill in place.
  Entry& emplace() {
    if (_size == _capacity) grow();
    return *new (_entries + _size++) Entry();
  }
  void pop() noexcept { _entries[--_size].~Entry(); }
  std::span<Entry> from(size_t first) noexcept { return {_entries + first, _size - first}; }
  // Drops the entries from `first` on, which the caller has moved out or left dead.
  void dropMovedFrom(size_t first) noexcept { _size = first; }
  // Hands the block over, with the entries in it from the headroom on, to a caller that takes
  // charge of them; the scratch is empty and has no room left.
  void* releaseBlock() noexcept {
    _charge.giveBack();  // the block's new owner charges it as its own
    void* block = _block;
    _block = nullptr;
    _entries = nullptr;
    _size = _capacity = 0;
    return block;
  }

 private:
  void grow();
  char* _block;
  Entry* _entries;
  size_t _size = 0;
  size_t _capacity;
  size_t _headroom;
  MemoryCharge _charge;
};

template <typename Entry>
Scratch<Entry>::Scratch(size_t capacity, size_t headroom)
    : _block(static_cast<char*>(std::malloc(headroom + capacity * sizeof(Entry)))),
      _entries(reinterpret_cast<Entry*>(_block + headroom)),
      _capacity(capacity),
      _headroom(headroom) {
  if (!_block) throw std::bad_alloc();
}

template <typename Entry>
Scratch<Entry>::~Scratch() {
  // Whatever a failed parse left open.
  for (size_t at = 0; at < _size; ++at) _entries[at].~Entry();
  std::free(_block);
}

template <typename Entry>
[[gnu::noinline]] void Scratch<Entry>::grow() {
  const size_t capacity = _capacity ? 2 * _capacity : 16;
  _charge.add((capacity - _capacity) * sizeof(Entry));
  // Values and Members move by their bytes.
  void* block = std::realloc(_block, _headroom + capacity * sizeof(Entry));
  if (!block) throw std::bad_alloc();
  _block = static_cast<char*>(block);
  _entries = reinterpret_cast<Entry*>(_block + _headroom);
  _capacity = capacity;
}

// Room for a document within the default nesting limit without growing.
inline constexpr size_t initialStackCapacity = 32;
inline constexpr size_t initialContentsCapacity = 256;

// An open container. Its contents so far are the tail of the elements or the members from
// `first` on; it becomes an immutable Array or Dictionary, at its exact size, when it closes.
struct OpenContainer {
  TarnJsonContainerType type;
  size_t first;
};

// All that a tree builder holds, in one place for the events that run on it.
struct TreeBuilderState {
  explicit TreeBuilderState(const TarnJsonStreamParserAdapter* adapter);
  const TarnJsonStreamParserAdapter* adapter;  // whose state this is, as failures name it
  TarnJsonStreamParserAdapterDelegate* delegate = nullptr;
  ValueArena* arena = nullptr;
  size_t levelsToSkip = 0;
  size_t depth = 0;
  TarnJsonContainerType currentType = ContainerNone;
  Scratch<Value> keyStack;       // keys read whose values are not stored yet, innermost last
  Scratch<OpenContainer> stack;  // every built container still open, outer-most first
  Scratch<Value> elements;       // the elements of the open arrays
  Scratch<Member> members;       // the members of the open objects
};

// An adapter's events and steps, on the adapter's state; small enough to pass by value.
class TreeBuilderEvents {
 public:
  explicit TreeBuilderEvents(TarnJsonStreamParserAdapter& adapter) noexcept
      : _builder(*adapter._builder) {}

  void parserFound(TarnJsonStreamParser& parser, Value&& value);
  void pop();
  void parserFoundObjectStart(TarnJsonStreamParser&) { open(ContainerObject); }
  void parserFoundObjectKey(TarnJsonStreamParser&, Value&& key) {
    _builder.keyStack.push(std::move(key));
  }
  void parserFoundObjectEnd(TarnJsonStreamParser& parser) { close(parser); }
  void parserFoundArrayStart(TarnJsonStreamParser&) { open(ContainerArray); }
  void parserFoundArrayEnd(TarnJsonStreamParser& parser) { close(parser); }
  void parserFoundBoolean(TarnJsonStreamParser& parser, bool value) {
    parserFound(parser, Value::booleanValue(value));
  }
  void parserFoundNull(TarnJsonStreamParser& parser) {
    parserFound(parser, Value::typeValue(missingValueCode));
  }
  void parserFoundNumber(TarnJsonStreamParser& parser, Value&& number) {
    parserFound(parser, std::move(number));
  }
  void parserFoundString(TarnJsonStreamParser& parser, Value&& string) {
    parserFound(parser, std::move(string));
  }

 private:
  void open(TarnJsonContainerType type);
  void close(TarnJsonStreamParser& parser);
  Value makeContainer();
  // parserFound for a value that goes to the delegate, or comes in an object without a key.
  void foundOutsideContainer(TarnJsonStreamParser& parser, Value&& value);

  TreeBuilderState& _builder;
};

[[gnu::always_inline]] inline void TreeBuilderEvents::parserFound(TarnJsonStreamParser& parser,
                                                                  Value&& value) {
  if (_builder.currentType == ContainerArray) {
    _builder.elements.push(std::move(value));
  } else if (_builder.currentType == ContainerObject && !_builder.keyStack.empty()) {
    // A repeated key is resolved when the dictionary is made: the later value wins, in place.
    _builder.members.push({std::move(_builder.keyStack.back()), std::move(value)});
    _builder.keyStack.pop();
  } else {
    foundOutsideContainer(parser, std::move(value));
  }
}

[[gnu::always_inline]] inline void TreeBuilderEvents::open(TarnJsonContainerType type) {
  if (++_builder.depth <= _builder.levelsToSkip) return;
  _builder.stack.push(
      {type, type == ContainerArray ? _builder.elements.size() : _builder.members.size()});
  _builder.currentType = type;
}

// The array of the elements from `first` on, which leave the scratch; made in the arena when
// there is one.
[[gnu::always_inline]] inline Value takeArray(ValueArena* arena, Scratch<Value>& elements,
                                              size_t first) {
  std::span<Value> taken = elements.from(first);
  Value array = arena ? arena->array(taken) : Value::array(taken);
  elements.dropMovedFrom(first);
  return array;
}

// The same for a dictionary of the members from `first` on.
[[gnu::always_inline]] inline Value takeDictionary(ValueArena* arena, Scratch<Member>& members,
                                                   size_t first) {
  std::span<Member> taken = members.from(first);
  Value dictionary = arena ? arena->dictionary(taken) : Value::dictionary(taken);
  // The later entry of a repeated key leaves its key behind: let go of it here.
  if (dictionary.dictionary().size() < taken.size())
    for (Member& member : taken) member.~Member();
  members.dropMovedFrom(first);
  return dictionary;
}

[[gnu::always_inline]] inline Value TreeBuilderEvents::makeContainer() {
  size_t first = _builder.stack.back().first;
  if (_builder.currentType == ContainerArray)
    return takeArray(_builder.arena, _builder.elements, first);
  return takeDictionary(_builder.arena, _builder.members, first);
}

[[gnu::always_inline]] inline void TreeBuilderEvents::close(TarnJsonStreamParser& parser) {
  if (_builder.depth-- <= _builder.levelsToSkip) return;
  Value container = makeContainer();
  pop();
  parserFound(parser, std::move(container));
}

[[gnu::always_inline]] inline void TreeBuilderEvents::pop() {
  _builder.stack.pop();
  _builder.currentType = _builder.stack.empty() ? ContainerNone : _builder.stack.back().type;
}

}  // namespace tarn::detail
