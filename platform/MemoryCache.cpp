#include "platform/MemoryCache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

#include <sys/mman.h>

#include "values/ByteHash.h"

// How lookups and stores meet, without a lock on the side of the lookups:
// - The ring's end counts every byte ever reserved. A store reserves its entry's room at the end,
//   writes the entry (its position, its sizes, the key, the object), and then puts the key's hash
//   tag and the position into a slot of the key's index set, under that set's lock. A lookup that
//   found the entry copies it, and then checks that the end has not moved a whole ring past the
//   entry's position: if it has, a later store may have written over it, and it counts as a miss.
// - The index starts with 64 sets and grows fourfold when a quarter of its slots are filled: the
//   store that fills it waits until no other store is under way (each counts itself), holds new
//   stores back, rehashes the live entries into the larger index and publishes it. Lookups never
//   wait; a replaced index stays allocated for lookups that may still read it, and leads to whole
//   entries only, as every entry is checked as above.

namespace tarn {

namespace {

// Zeroed memory straight from the kernel: a page that no store reaches costs address space
// only. A calloc does not promise that: a program that has its allocator keep large blocks in
// its heap (as tarn does) gets every byte cleared first.
void* zeroedPages(size_t size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  return memory;
}
void releasePages(void* memory, size_t size) noexcept { munmap(memory, size); }

// The ring and the index are shared between threads: every access to them goes through an atomic
// reference. Relaxed loads and stores of aligned words cost no more than plain ones.
[[gnu::always_inline]] inline uint64_t load(
    const uint64_t& word, std::memory_order order = std::memory_order_relaxed) noexcept {
  // Only the pointers to the ring and the index are const, never their memory.
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(word)).load(order);
}
[[gnu::always_inline]] inline void store(
    uint64_t& word, uint64_t value, std::memory_order order = std::memory_order_relaxed) noexcept {
  std::atomic_ref<uint64_t>(word).store(value, order);
}

// The bytes' word from `at` (a multiple of 8) on, zero past their end.
[[gnu::always_inline]] inline uint64_t wordAt(std::string_view bytes, size_t at) noexcept {
  size_t left = bytes.size() - at;
  if (left >= 8) return byteHash::load64(bytes.data() + at);
  // The eight bytes that end them, shifted down, where there are eight.
  if (bytes.size() >= 8)
    return byteHash::load64(bytes.data() + bytes.size() - 8) >> (8 * (8 - left));
  uint64_t word = 0;
  std::memcpy(&word, bytes.data() + at, left);
  return word;
}

// A set is chosen by the low bits of the hash and a slot's tag is its high bits: one more round
// spreads keys that differ only in a few bytes over both.
uint64_t hashOf(std::string_view key) noexcept {
  return byteHash::mix(byteHash::hashBytes(key), 0);
}

}  // namespace

// A key as the ring holds it, in whole words, zero past its end; and its hash.
struct MemoryCache::Key {
  std::string_view bytes;
  uint64_t hash;

  explicit Key(std::string_view key) : bytes(key), hash(hashOf(key)) {}
  // Whether the words from `words` on are this key's.
  bool matches(const uint64_t* words) const noexcept {
    for (size_t at = 0; at < bytes.size(); at += 8)
      if (load(words[at / 8]) != wordAt(bytes, at)) return false;
    return true;
  }
};

namespace {

size_t wordsFor(size_t size) noexcept { return (size + 7) / 8; }

void storeBytes(uint64_t* words, std::string_view bytes) noexcept {
  for (size_t at = 0; at < bytes.size(); at += 8) store(*words++, wordAt(bytes, at));
}

[[gnu::always_inline]] inline void copyBytes(const uint64_t* words, size_t size, char* to,
                                             size_t room) noexcept {
  size_t count = wordsFor(size);
  // Whole words where the room allows, else the last word in part.
  if (count * 8 > room) {
    --count;
    uint64_t word = load(words[count]);
    std::memcpy(to + count * 8, &word, size - count * 8);
  }
  for (size_t at = 0; at < count; ++at) {
    uint64_t word = load(words[at]);
    std::memcpy(to + at * 8, &word, 8);
  }
}

// A slot's header: the hash's top sixteen bits, at least one of them set, above the entry's ring
// position in words (48 bits of it). 0 is an empty slot.
constexpr uint64_t positionMask = (uint64_t(1) << 48) - 1;
uint64_t headerOf(uint64_t hash, uint64_t position) noexcept {
  return (hash | uint64_t(1) << 48) >> 48 << 48 | (position / 8 & positionMask);
}
bool headerTagMatches(uint64_t header, uint64_t hash) noexcept {
  return (header ^ (hash | uint64_t(1) << 48)) >> 48 == 0;
}
// The whole position, from its low bits and a later position: an entry's own first word tells
// whether the position found is really where it lies.
uint64_t headerPosition(uint64_t header, uint64_t later) noexcept {
  return later - (((later / 8) - header) & positionMask) * 8;
}
// The sizes word of an entry.
uint64_t sizesOf(size_t keySize, size_t objectSize) noexcept {
  return uint64_t(objectSize) << 32 | uint64_t(keySize);
}

// A store takes its set by setting the lock word to 1; it waits while another store holds it.
void lockSet(uint64_t& lock) noexcept {
  for (unsigned attempt = 0;; ++attempt) {
    uint64_t free = 0;
    if (load(lock) == 0 && std::atomic_ref<uint64_t>(lock).compare_exchange_weak(
                               free, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    if (attempt % 64 == 63) std::this_thread::yield();
  }
}
void unlockSet(uint64_t& lock) noexcept { store(lock, 0, std::memory_order_release); }

}  // namespace

MemoryCache::MemoryCache(size_t totalCostLimit) : totalCostLimit_(totalCostLimit) {
  // The indexes that the ring may need take a quarter of its size at most: the largest an eighth
  // (one line of 64 bytes for each 512 bytes), those it replaced together less than that.
  size_t ringSize = std::bit_floor(totalCostLimit / 5 * 4);
  if (ringSize < 512) return;
  ringSize_ = ringSize;
  maxIndexSets_ = ringSize / 512;
  ring_ = static_cast<uint64_t*>(zeroedPages(ringSize));
  index_.store(makeIndex(std::min(firstIndexSets, maxIndexSets_)), std::memory_order_relaxed);
}

MemoryCache::~MemoryCache() {
  for (Index* index = index_.load(std::memory_order_relaxed); index;) {
    Index* smaller = index->smaller;
    releasePages(index, indexBytes(index->setMask + 1));
    index = smaller;
  }
  if (ring_) releasePages(ring_, ringSize_);
}

size_t MemoryCache::indexBytes(size_t sets) noexcept {
  return sizeof(Index) + 64 + sets * setWords * 8;
}

// The Index and its sets in one allocation of zeroed pages.
MemoryCache::Index* MemoryCache::makeIndex(size_t sets) {
  auto* index = static_cast<Index*>(zeroedPages(indexBytes(sets)));
  auto aligned = (reinterpret_cast<uintptr_t>(index + 1) + 63) & ~uintptr_t(63);
  index->sets = reinterpret_cast<uint64_t*>(aligned);
  index->setMask = sets - 1;
  index->smaller = nullptr;
  return index;
}

// Room at the end of the ring, never across its end: what is left there stays unused.
uint64_t MemoryCache::reserve(size_t size) noexcept {
  uint64_t end = end_.load(std::memory_order_relaxed), position;
  do {
    position = end;
    size_t offset = size_t(end & (ringSize_ - 1));
    if (offset + size > ringSize_) position += ringSize_ - offset;
  } while (!end_.compare_exchange_weak(end, position + size, std::memory_order_acq_rel,
                                       std::memory_order_relaxed));
  // Keeps the new end ahead of the entry's stores, for lookups that check it after reading.
  std::atomic_thread_fence(std::memory_order_release);
  return position;
}

size_t MemoryCache::copyObject(std::string_view key, char* to, size_t room) const noexcept {
  if (!ringSize_) return notFound;
  Key wanted(key);
  const uint64_t* set = index_.load(std::memory_order_acquire)->setFor(wanted.hash);
  uint64_t end = end_.load(std::memory_order_acquire);
  for (size_t slot = 1; slot <= slotsPerSet; ++slot) {
    uint64_t header = load(set[slot], std::memory_order_acquire);
    if (!headerTagMatches(header, wanted.hash)) continue;
    uint64_t position = headerPosition(header, end);
    if (position + ringSize_ < end) continue;  // written over already
    const uint64_t* entry = ring_ + (position & (ringSize_ - 1)) / 8;
    uint64_t sizes = load(entry[1]);
    size_t keySize = uint32_t(sizes), objectSize = size_t(sizes >> 32);
    // Words written over meanwhile may give any sizes: never read past the ring.
    if (load(entry[0]) != position || keySize != key.size() ||
        entrySize(keySize, objectSize) > ringSize_ - (position & (ringSize_ - 1)) ||
        !wanted.matches(entry + 2))
      continue;
    if (objectSize <= room) copyBytes(entry + 2 + wordsFor(keySize), objectSize, to, room);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (position + ringSize_ < end_.load(std::memory_order_relaxed)) return notFound;
    return objectSize;
  }
  return notFound;
}

// Stores count themselves under way, and wait while the index grows: growing waits until none is
// under way, and each side sees the other's mark.
void MemoryCache::holdBackWhileGrowing() noexcept {
  storesUnderWay_.fetch_add(1);
  while (growing_.load()) {
    storesUnderWay_.fetch_sub(1);
    while (growing_.load()) std::this_thread::yield();
    storesUnderWay_.fetch_add(1);
  }
}

void MemoryCache::setObject(std::string_view key, std::string_view object) noexcept {
  size_t size = entrySize(key.size(), object.size());
  if (size > maxEntrySize()) return;
  Key wanted(key);
  holdBackWhileGrowing();
  Index* index = index_.load(std::memory_order_acquire);
  uint64_t* set = index->setFor(wanted.hash);
  lockSet(set[0]);
  // The slot to take: the key's own, else an empty one or one written over, else the oldest.
  uint64_t end = end_.load(std::memory_order_acquire);
  size_t chosen = 0;
  bool fillsSlot = false;
  uint64_t oldest = UINT64_MAX;
  for (size_t slot = 1; slot <= slotsPerSet; ++slot) {
    uint64_t header = load(set[slot]);
    uint64_t position = headerPosition(header, end);
    if (header == 0 || position + ringSize_ < end) {
      if (!fillsSlot) chosen = slot, fillsSlot = true;
      continue;
    }
    if (!fillsSlot && position < oldest) chosen = slot, oldest = position;
    const uint64_t* entry = ring_ + (position & (ringSize_ - 1)) / 8;
    if (headerTagMatches(header, wanted.hash) && load(entry[0]) == position &&
        uint32_t(load(entry[1])) == key.size() && wanted.matches(entry + 2)) {
      chosen = slot;
      fillsSlot = false;
      break;
    }
  }
  uint64_t position = reserve(size);
  uint64_t* entry = ring_ + (position & (ringSize_ - 1)) / 8;
  store(entry[0], position);
  store(entry[1], sizesOf(key.size(), object.size()));
  storeBytes(entry + 2, key);
  storeBytes(entry + 2 + wordsFor(key.size()), object);
  store(set[chosen], headerOf(wanted.hash, position), std::memory_order_release);
  unlockSet(set[0]);
  storesUnderWay_.fetch_sub(1);
  // A slot newly filled: the index grows once a quarter of its slots are, while few sets are
  // full yet.
  if (fillsSlot && index->setMask + 1 < maxIndexSets_ &&
      filledSlots_.fetch_add(1) + 1 > (index->setMask + 1) * slotsPerSet / 4)
    grow(index);
}

// Replaces a full index by one with more sets, holding the same entries. The smaller one stays
// for lookups that may still be reading it; its headers still lead to whole entries only.
void MemoryCache::grow(const Index* full) noexcept {
  if (growing_.exchange(true)) return;  // another store grows it
  if (index_.load() == full) {
    while (storesUnderWay_.load() != 0) std::this_thread::yield();
    // No store runs now: the ring and the index hold still.
    Index* larger;
    try {
      larger = makeIndex(std::min(maxIndexSets_, (full->setMask + 1) * growthFactor));
    } catch (const std::bad_alloc&) {
      growing_.store(false);
      return;
    }
    larger->smaller = const_cast<Index*>(full);
    uint64_t end = end_.load();
    size_t kept = 0;
    for (size_t index = 0; index <= full->setMask; ++index) {
      const uint64_t* set = full->sets + index * setWords;
      for (size_t slot = 1; slot <= slotsPerSet; ++slot) {
        uint64_t header = load(set[slot]);
        uint64_t position = headerPosition(header, end);
        if (header == 0 || position + ringSize_ < end) continue;
        const uint64_t* entry = ring_ + (position & (ringSize_ - 1)) / 8;
        uint64_t sizes = load(entry[1]);
        if (load(entry[0]) != position ||
            entrySize(uint32_t(sizes), sizes >> 32) > ringSize_ - (position & (ringSize_ - 1)))
          continue;
        std::string_view key(reinterpret_cast<const char*>(entry + 2), uint32_t(sizes));
        uint64_t* target = larger->setFor(hashOf(key));
        for (size_t free = 1; free <= slotsPerSet; ++free) {
          if (load(target[free]) != 0) continue;
          store(target[free], header);
          ++kept;
          break;
        }
      }
    }
    filledSlots_.store(kept);
    index_.store(larger, std::memory_order_release);
  }
  growing_.store(false);
}

void MemoryCache::removeAllObjects() noexcept {
  if (!ringSize_) return;
  // Moving the end a whole ring on leaves every entry written over.
  uint64_t end = end_.load(std::memory_order_relaxed);
  while (!end_.compare_exchange_weak(end, end + ringSize_, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
  }
  start_.store(end + ringSize_, std::memory_order_relaxed);
  filledSlots_.store(0, std::memory_order_relaxed);
}

size_t MemoryCache::totalCost() const noexcept {
  uint64_t start = start_.load(std::memory_order_relaxed);
  uint64_t end = end_.load(std::memory_order_relaxed);
  return end > start ? size_t(std::min<uint64_t>(end - start, ringSize_)) : 0;
}

}  // namespace tarn
