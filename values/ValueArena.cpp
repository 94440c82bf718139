#include "values/ValueArena.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "values/MemoryBudget.h"

namespace tarn {

namespace detail {

struct ArenaState {
  std::atomic<uint64_t> count;
  ArenaChunk* chunks;    // newest first; the first one, which holds this state, last
  MemoryBudget* budget;  // that the chunks are charged to, when the tree was read under one
  size_t chargedBytes;
};

}  // namespace detail

namespace {

using detail::ArenaChunk;
using detail::ArenaState;

// As many chunk bytes as a large document needs without a call to malloc for each few blocks,
// and few enough that the tail left empty in the last chunk stays small beside the tree.
constexpr size_t chunkBytes = 64 * 1024;
constexpr size_t smallestChunkBytes = 512;
// A block this large gets a chunk of its own, so that it leaves no large tail empty.
constexpr size_t ownChunkBlockBytes = chunkBytes / 4;
// The builder's share of the count: far more references than a tree that fits in memory can
// hand out, so that the share never runs out.
constexpr uint64_t builderShare = uint64_t(1) << 40;

constexpr size_t headerBytes = (sizeof(ArenaChunk) + 7) & ~size_t(7);
constexpr size_t firstHeaderBytes = (sizeof(ArenaChunk) + sizeof(ArenaState) + 7) & ~size_t(7);

ArenaChunk* chunkOf(const void* block, uint32_t word) noexcept {
  size_t offset = size_t(word & ~detail::RefCount::arenaBlockMark) << 3;
  return reinterpret_cast<ArenaChunk*>(const_cast<char*>(static_cast<const char*>(block)) - offset);
}

// Charges a new chunk to the budget the tree is read under, if any.
void charge(MemoryBudget* budget, size_t bytes) {
  if (budget && !budget->charge(bytes)) throw MemoryBudgetExceeded(budget->limit());
}

void destroy(ArenaState* state) noexcept {
  if (state->budget) state->budget->release(state->chargedBytes);
  // The blocks hold no references to anything outside the arena, so nothing in them is visited.
  for (ArenaChunk* chunk = state->chunks; chunk;) {
    ArenaChunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
}

void dropReferences(ArenaState* state, uint64_t references) noexcept {
  if (state->count.load(std::memory_order_acquire) == references ||
      state->count.fetch_sub(references, std::memory_order_acq_rel) == references)
    destroy(state);
}

}  // namespace

void detail::RefCount::retainArena(uint32_t word) const noexcept {
  chunkOf(this, word)->arena->count.fetch_add(1, std::memory_order_relaxed);
}

void detail::RefCount::releaseArena(uint32_t word) const noexcept {
  dropReferences(chunkOf(this, word)->arena, 1);
}

ValueArena::ValueArena(size_t expectedBytes) {
  size_t bytes = std::clamp(expectedBytes + firstHeaderBytes, smallestChunkBytes, chunkBytes);
  MemoryBudget* budget = MemoryBudget::current();
  charge(budget, bytes);
  void* memory = std::malloc(bytes);
  if (!memory) {
    if (budget) budget->release(bytes);
    throw std::bad_alloc();
  }
  auto* chunk = static_cast<ArenaChunk*>(memory);
  _state = new (chunk + 1) ArenaState{{builderShare}, chunk, budget, bytes};
  chunk->next = nullptr;
  chunk->arena = _state;
  _chunk = static_cast<char*>(memory);
  _free = _chunk + firstHeaderBytes;
  _end = _chunk + bytes;
  _nextChunkBytes = std::min(chunkBytes, bytes * 2);
  _spareReferences = builderShare;
}

ValueArena::~ValueArena() {
  if (_state) dropReferences(_state, _spareReferences);
}

void ValueArena::abandon() noexcept {
  destroy(_state);
  _state = nullptr;
}

ArenaChunk* ValueArena::newChunk(size_t bytes) {
  charge(_state->budget, bytes);
  void* memory = std::malloc(bytes);
  if (!memory) {
    if (_state->budget) _state->budget->release(bytes);
    throw std::bad_alloc();
  }
  _state->chargedBytes += bytes;
  auto* chunk = static_cast<ArenaChunk*>(memory);
  chunk->next = _state->chunks;
  chunk->arena = _state;
  _state->chunks = chunk;
  return chunk;
}

ValueArena::Block ValueArena::allocateInNewChunk(size_t bytes) {
  if (bytes >= ownChunkBlockBytes) {
    char* chunk = reinterpret_cast<char*>(newChunk(headerBytes + bytes));
    return {chunk + headerBytes, wordFor(chunk + headerBytes, chunk)};
  }
  size_t size = std::max(_nextChunkBytes, headerBytes + bytes);
  _chunk = reinterpret_cast<char*>(newChunk(size));
  _free = _chunk + headerBytes;
  _end = _chunk + size;
  _nextChunkBytes = std::min(chunkBytes, _nextChunkBytes * 2);
  return allocate(bytes);
}

Value ValueArena::heapString(std::string_view utf8) {
  Block block = allocate(Value::textBlockBytes(utf8.size()));
  Value string = Value::fillHeapString(block.memory, utf8);
  mark(block);
  return handOut(std::move(string));
}

std::optional<Value> ValueArena::decimal(std::string_view text) {
  std::optional<size_t> length = Decimal::keptTextLength(text);
  if (!length) return std::nullopt;
  Block block = allocate(Value::textBlockBytes(*length));
  auto* textBlock = new (block.memory) detail::TextBlock;
  Decimal::keepText(text, textBlock->chars());
  mark(block);
  return handOut(Value::text(Value::Tag::LargeDecimal, textBlock, *length));
}

Value ValueArena::adoptArray(void* memory, size_t size, uint64_t references) {
  static_assert(adoptionHeadroom == headerBytes + sizeof(Array));
  if (size == 0) {
    std::free(memory);
    return Value::emptyArray();
  }
  // Cut to size: a block of many pages shrinks where it is.
  const size_t bytes = adoptionHeadroom + size * sizeof(Value);
  if (void* exact = std::realloc(memory, bytes)) memory = exact;
  try {
    charge(_state->budget, bytes);
  } catch (...) {
    std::free(memory);
    throw;
  }
  _state->chargedBytes += bytes;
  auto* chunk = static_cast<ArenaChunk*>(memory);
  chunk->next = _state->chunks;
  chunk->arena = _state;
  _state->chunks = chunk;
  auto* array = new (static_cast<char*>(memory) + headerBytes) Array;
  array->size_ = uint32_t(size);
  array->refs_.count.store(wordFor(reinterpret_cast<char*>(array), static_cast<char*>(memory)),
                           std::memory_order_relaxed);
  _spareReferences += references;
  return handOut(Value(Value::Tag::Array, reinterpret_cast<uint64_t>(array), 0));
}

bool ValueArena::distinctKeysByHash(std::span<const Member> members) {
  const size_t count = std::bit_ceil(members.size() * 2);
  if (count > _keySlotCount) {
    _keySlotsCharge.add((count - _keySlotCount) * sizeof(uint64_t));
    _keySlots = std::make_unique<uint64_t[]>(count);
    _keySlotCount = count;
    _keyCheck = 0;
  }
  if (++_keyCheck == 0) {  // every check's number used: start afresh
    std::fill_n(_keySlots.get(), _keySlotCount, 0);
    _keyCheck = 1;
  }
  const uint64_t check = uint64_t(_keyCheck) << 32;
  const size_t mask = count - 1;
  for (size_t place = 0; place < members.size(); ++place) {
    const Value& key = members[place].key;
    for (size_t at = Value::keyHash(key) & mask;; at = (at + 1) & mask) {
      uint64_t& slot = _keySlots[at];
      if ((slot & ~uint64_t(0xFFFFFFFF)) != check) {
        slot = check | (place + 1);
        break;
      }
      if (Value::sameKey(members[(slot & 0xFFFFFFFF) - 1].key, key)) return false;
    }
  }
  return true;
}

Value ValueArena::finishDictionary(Block block, uint32_t size) {
  // Repeated keys are rare: the dictionary is made again at its own size, and the first block
  // stays unused until the arena goes. The keys left behind by the later entries keep their
  // references, for the caller to let go of.
  Block exact = allocate(Value::dictionaryBytes(size));
  std::span<Member> unique = Value::filledMembers(block.memory, size);
  uint64_t references = *takenReferences(unique);  // all from this arena, as the first fill saw
  Value::fillDictionary(exact.memory, unique);
  mark(exact);
  _spareReferences += references;
  return handOut(Value(Value::Tag::Dictionary, reinterpret_cast<uint64_t>(exact.memory), 0));
}

}  // namespace tarn
