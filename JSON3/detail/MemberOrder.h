#pragma once
// The order in which the stream writer takes an object's members: the Dictionary's own, or
// sorted by key (sortKeys). Both write paths, the general steps and the tree walk, take members
// through it. For the writer's own sources only.
//
//   for (const Member& member : detail::MemberOrder<true>(dictionary, sortedMembers))
//     if (!writeMember(member)) return false;
//
// Sorted: the String keys in the order of their UTF-8 bytes (that is, of their code points), then
// the keys of other kinds in the Dictionary's order, so that the first of them is the one
// reported. One vector holds the orders of every object being written, innermost last: a nested
// object adds its own above its parent's and takes it off again when it is done.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "values/Value.h"

namespace tarn::detail {

// A member of an object being written with sorted keys, with the first 16 bytes of its key as
// two words that compare as the bytes do: most keys differ there, and the sort compares no more.
struct SortedMember {
  uint64_t head;
  uint64_t tail;
  const Member* member;
};
using SortedMembers = std::vector<SortedMember>;

template <bool sorted>
class MemberOrder;

template <>
class MemberOrder<false> {
 public:
  MemberOrder(const Dictionary& dictionary, SortedMembers&) noexcept : _dictionary(dictionary) {}
  const Member* begin() const noexcept { return _dictionary.begin(); }
  const Member* end() const noexcept { return _dictionary.end(); }

 private:
  const Dictionary& _dictionary;
};

template <>
class MemberOrder<true> {
 public:
  MemberOrder(const Dictionary& dictionary, SortedMembers& sortedMembers);
  ~MemberOrder() { _sortedMembers.resize(_first); }
  MemberOrder(const MemberOrder&) = delete;
  MemberOrder& operator=(const MemberOrder&) = delete;

  // By place in the vector, not by pointer: nested objects may grow it while this one is written.
  class Iterator {
   public:
    Iterator(const SortedMembers& sorted, size_t at) noexcept : _sorted(&sorted), _at(at) {}
    const Member& operator*() const noexcept { return *(*_sorted)[_at].member; }
    Iterator& operator++() noexcept {
      ++_at;
      return *this;
    }
    bool operator!=(const Iterator& other) const noexcept { return _at != other._at; }

   private:
    const SortedMembers* _sorted;
    size_t _at;
  };
  Iterator begin() const noexcept { return {_sortedMembers, _first}; }
  Iterator end() const noexcept { return {_sortedMembers, _end}; }

 private:
  SortedMembers& _sortedMembers;
  size_t _first;
  size_t _end;
};

}  // namespace tarn::detail
