#pragma once
// The stacks on which the builders of a tree keep the entries of the containers still open (the
// JSON reader's, the value codec's unpacker): the entries of each container are moved out in one
// run as it closes, and the outer-most array may take the whole block over as its own
// (ValueArena::adoptArray). For those builders only.
//
//   Scratch<Value> elements(256, ValueArena::adoptionHeadroom);
//   elements.push(Value::signedInteger(1));
//   Value array = arena.takeArray(elements.from(first), references);
//   elements.dropMovedFrom(first);

#include <cstddef>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>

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
  void pop() noexcept { _entries[--_size].~Entry(); }
  // The top as two pointers, for a builder that keeps them in registers while it pushes: it
  // makes entries at `at` until that meets `end`, where growAt gives more room. Meanwhile size,
  // back and from do not see those entries, and the destructor destroys only the ones below the
  // top last set: setTop hands it back.
  struct Top {
    Entry* at;
    Entry* end;
  };
  Top top() noexcept { return {_entries + _size, _entries + _capacity}; }
  void setTop(Entry* at) noexcept { _size = size_t(at - _entries); }
  Top growAt(Entry* at) {
    setTop(at);
    grow();
    return top();
  }
  Entry* data() noexcept { return _entries; }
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

}  // namespace tarn::detail
