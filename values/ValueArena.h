#pragma once
// Where the heap parts of a tree built in one go live together: the reader cuts a document's long
// strings, large decimals and containers from a few large chunks, and they are freed together,
// without a walk over the tree, once the last Value that points into them is gone.
//
//   ValueArena arena(text.size());
//   std::vector<Value> elements{arena.string("longer than fourteen bytes"), Value::sharedTrue()};
//   Value list = arena.array(elements);
//   Value first = list.array()[0];   // keeps the whole arena alive after `list` and `arena` go
//
// A Value from an arena is an ordinary Value: shared, immutable, readable from any thread, and a
// copy of any part of the tree keeps the arena's memory. The arena itself serves one thread.
// Made under a MemoryBudget's scope, it charges each chunk to that budget, and throws
// MemoryBudgetExceeded where a chunk would pass it; the budget gets the bytes back when the
// arena's memory goes.
//
// Why a second scheme beside host/codec's DescriptorBuilder: any Value may be copied out of its
// tree and outlive it, and Value's own counting must find the arena from the Value alone, so an
// arena block carries the arena's mark in its count word. A Descriptor tree is kept only whole,
// by its root, so its nodes carry no count and its arena is a plain counted list of blocks:
// marks there would cost every node a word that nothing reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "values/MemoryBudget.h"
#include "values/Value.h"

namespace tarn {

namespace detail {
struct ArenaState;
struct ArenaChunk {
  ArenaChunk* next;
  ArenaState* arena;
  // The blocks follow, each at a multiple of 8 bytes from the chunk's start.
};
}  // namespace detail

class ValueArena {
 public:
  // About how many bytes the tree will take, so that a small tree holds no large chunk.
  explicit ValueArena(size_t expectedBytes = 0);
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;
  // Lets go of the arena; its memory goes with the last Value from it.
  ~ValueArena();

  // As Value::string, Value::array and Value::dictionary. A container given a heap value from
  // elsewhere is made as Value::array (dictionary) makes it: an arena holds no reference of its
  // own to anything outside it.
  Value string(std::string_view utf8) {
    if (utf8.size() <= Value::maxInlineStringLength) return Value::string(utf8);
    return heapString(utf8);
  }
  inline Value array(std::span<Value> elements);
  inline Value dictionary(std::span<Member> members);
  // For a builder that makes every heap value of its tree here and counts, as it goes, how many
  // of a container's entries are heap values (`references`, each one reference to this arena):
  // the container is made without a walk over the entries to count them. Either leaves the
  // entries as dead bytes, which nothing may destroy or read again. takeDictionary finds repeated
  // keys as dictionary does (the later value in the earlier place), mostly by the keys of the
  // last dictionary of the same size, which a document's objects often repeat in order; its
  // hash index is left to the first lookup.
  inline Value takeArray(std::span<Value> entries, uint64_t references);
  inline Value takeDictionary(std::span<Member> entries, uint64_t references);
  // The room an array's block needs in front of its elements, for adoptArray.
  static constexpr size_t adoptionHeadroom = 24;
  // The array of the `size` elements that lie in a block of malloc's from `adoptionHeadroom`
  // bytes on, taken over with the block itself (no copy of the elements), under the same terms
  // as takeArray. The block may move while it is cut to size.
  Value adoptArray(void* block, size_t size, uint64_t references);
  // As Value::decimal(*Decimal::fromText(text)); nothing when the text is no JSON number.
  std::optional<Value> decimal(std::string_view text);
  // For a builder whose tree is not wanted (its read failed), when no Value from the arena is
  // held anywhere but in what the builder drops unread: the memory goes now, whole, without a
  // walk over the Values, which nothing may destroy or read again. The arena is then only
  // destroyed.
  void abandon() noexcept;

 private:
  struct Block {
    void* memory;
    uint32_t word;  // what the block's count holds: the arena mark and its place in its chunk
  };

  Value heapString(std::string_view utf8);
  Block allocate(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (size_t(_end - _free) < bytes) return allocateInNewChunk(bytes);
    Block block{_free, wordFor(_free, _chunk)};
    _free += bytes;
    return block;
  }
  Block allocateInNewChunk(size_t bytes);
  detail::ArenaChunk* newChunk(size_t bytes);
  static uint32_t wordFor(const char* block, const char* chunk) noexcept {
    return detail::RefCount::arenaBlockMark | uint32_t(size_t(block - chunk) >> 3);
  }
  // Stamps a filled block as the arena's; it holds no count of its own from now on.
  static void mark(const Block& block) noexcept {
    static_cast<detail::RefCount*>(block.memory)
        ->count.store(block.word, std::memory_order_relaxed);
  }
  // Whether the heap object of a heap Value lives in this arena.
  bool holds(const Value& value) const noexcept;
  // The entries' references to the arena become the container's, which counts none of its own:
  // how many there are, or nothing when an entry is a heap value from elsewhere.
  std::optional<uint64_t> takenReferences(std::span<const Value> elements) const noexcept;
  std::optional<uint64_t> takenReferences(std::span<const Member> members) const noexcept;
  // Counts a heap entry of the arena; false for one from elsewhere. A shared empty container
  // holds no reference to take.
  bool countTaken(const Value& entry, uint64_t& references) const noexcept {
    if (!entry.isHeap()) return true;
    if (entry.tag() != Value::Tag::Other &&
        entry.refs().count.load(std::memory_order_relaxed) == detail::RefCount::sharedBlockWord)
      return true;
    ++references;
    return holds(entry);
  }
  Value finishDictionary(Block block, uint32_t size);
  // Whether the members' keys are all distinct: the same keys, in the same order, as those of
  // the last dictionary of the same size seen here, or none twice in a hash set of the arena's.
  inline bool distinctKeys(std::span<const Member> members) noexcept;
  bool distinctKeysByHash(std::span<const Member> members);
  // Remembers a dictionary of distinct keys for the next one of its size.
  void rememberShape(const Member* members, size_t size) noexcept {
    _shapes[size % shapeCount] = {members, uint32_t(size)};
  }
  // Hands the reference that a new Value holds out of the arena's own share.
  Value handOut(Value value) noexcept {
    --_spareReferences;
    return value;
  }

  detail::ArenaState* _state;
  char* _chunk;  // the chunk being filled
  char* _free;
  char* _end;
  size_t _nextChunkBytes;
  // The references to the arena that the builder holds: a large share taken at the start, from
  // which each Value it makes takes one and to which the entries its containers take in give
  // theirs back, so that building never touches the shared count.
  uint64_t _spareReferences;
  // The last dictionaries of distinct keys by size (modulo shapeCount), and the hash set behind
  // them: a member's place plus one in the low half of a slot, and in the high half the number
  // of the check that put it there (slots of earlier checks count as empty).
  static constexpr size_t shapeCount = 32;
  struct Shape {
    const Member* members = nullptr;
    uint32_t size = 0;
  };
  std::array<Shape, shapeCount> _shapes{};
  std::unique_ptr<uint64_t[]> _keySlots;
  size_t _keySlotCount = 0;
  MemoryCharge _keySlotsCharge;  // to the budget the tree is read under, as the chunks are
  uint32_t _keyCheck = 0;
};

inline bool ValueArena::holds(const Value& value) const noexcept {
  if (value.tag() == Value::Tag::Other) return false;
  const detail::RefCount& refs = value.refs();
  uint32_t word = refs.count.load(std::memory_order_relaxed);
  if (word < detail::RefCount::arenaBlockMark || word == detail::RefCount::sharedBlockWord)
    return false;
  size_t offset = size_t(word & ~detail::RefCount::arenaBlockMark) << 3;
  auto* chunk =
      reinterpret_cast<const detail::ArenaChunk*>(reinterpret_cast<const char*>(&refs) - offset);
  return chunk->arena == _state;
}

[[gnu::always_inline]] inline std::optional<uint64_t> ValueArena::takenReferences(
    std::span<const Value> elements) const noexcept {
  uint64_t references = 0;
  for (const Value& element : elements)
    if (!countTaken(element, references)) return std::nullopt;
  return references;
}

[[gnu::always_inline]] inline std::optional<uint64_t> ValueArena::takenReferences(
    std::span<const Member> members) const noexcept {
  uint64_t references = 0;
  for (const Member& member : members)
    if (!countTaken(member.key, references) || !countTaken(member.value, references))
      return std::nullopt;
  return references;
}

// Containers close once per array or object; the small ones are made here, without a call.

[[gnu::always_inline]] inline Value ValueArena::array(std::span<Value> elements) {
  if (elements.empty()) return Value::emptyArray();
  std::optional<uint64_t> references = takenReferences(elements);
  if (!references) return Value::array(elements);
  Block block = allocate(Value::arrayBytes(elements.size()));
  Value array = Value::fillArray(block.memory, elements);
  mark(block);
  _spareReferences += *references;
  return handOut(std::move(array));
}

[[gnu::always_inline]] inline Value ValueArena::takeArray(std::span<Value> entries,
                                                          uint64_t references) {
  if (entries.empty()) return Value::emptyArray();
  Block block = allocate(Value::arrayBytes(entries.size()));
  Value array = Value::fillArrayFromDead(block.memory, entries);
  mark(block);
  _spareReferences += references;
  return handOut(std::move(array));
}

inline bool ValueArena::distinctKeys(std::span<const Member> members) noexcept {
  const Shape& shape = _shapes[members.size() % shapeCount];
  if (shape.size != members.size()) return false;
  size_t at = 0;
  while (at < members.size() && Value::sameKey(shape.members[at].key, members[at].key)) ++at;
  return at == members.size();
}

[[gnu::always_inline]] inline Value ValueArena::takeDictionary(std::span<Member> entries,
                                                               uint64_t references) {
  if (entries.empty()) return Value::emptyDictionary();
  Block block = allocate(Value::dictionaryBytes(entries.size()));
  // A few keys are told apart pair by pair as the dictionary is filled; more by their shape,
  // else by hash.
  constexpr size_t fewKeys = 4;
  if (entries.size() > fewKeys && (distinctKeys(entries) || distinctKeysByHash(entries))) {
    Value::fillDistinctDictionary(block.memory, entries);
    rememberShape(Value::filledMembers(block.memory, uint32_t(entries.size())).data(),
                  entries.size());
    mark(block);
    _spareReferences += references;
    return handOut(Value(Value::Tag::Dictionary, reinterpret_cast<uint64_t>(block.memory), 0));
  }
  uint32_t size = Value::fillDictionary(block.memory, entries);
  if (size < entries.size()) [[unlikely]] {
    // The later entries of repeated keys left their keys behind.
    for (Member& entry : entries) entry.~Member();
    return finishDictionary(block, size);
  }
  mark(block);
  _spareReferences += references;
  return handOut(Value(Value::Tag::Dictionary, reinterpret_cast<uint64_t>(block.memory), 0));
}

[[gnu::always_inline]] inline Value ValueArena::dictionary(std::span<Member> members) {
  if (members.empty()) return Value::emptyDictionary();
  std::optional<uint64_t> references = takenReferences(members);
  if (!references) return Value::dictionary(members);
  Block block = allocate(Value::dictionaryBytes(members.size()));
  uint32_t size = Value::fillDictionary(block.memory, members);
  if (size < members.size()) return finishDictionary(block, size);
  mark(block);
  _spareReferences += *references;
  return handOut(Value(Value::Tag::Dictionary, reinterpret_cast<uint64_t>(block.memory), 0));
}

}  // namespace tarn
