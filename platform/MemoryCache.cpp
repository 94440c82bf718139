#include "platform/MemoryCache.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

// How lookups and stores meet, without a lock on the side of the lookups:
// - A line holds a version, odd while a store changes the line. A lookup reads the version, copies
//   the key and the object, and then reads the version again: if it changed (or was odd), the copy
//   may be torn and counts as a miss. A store of a new key takes both lines of the set by their
//   versions, moves the first line's entry to the second and writes the new one in the first.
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

[[gnu::always_inline]] inline uint64_t load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
[[gnu::always_inline]] inline uint64_t load32(const char* bytes) noexcept {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Up to eight bytes as one little-endian word, zero above them, from loads that stay inside them.
[[gnu::always_inline]] inline uint64_t wordOf(const char* bytes, size_t size) noexcept {
  if (size >= 8) return load64(bytes);
  if (size >= 4) return load32(bytes) | load32(bytes + size - 4) << (8 * (size - 4));
  if (size == 0) return 0;
  return uint64_t(uint8_t(bytes[0])) | uint64_t(uint8_t(bytes[size / 2])) << (8 * (size / 2)) |
         uint64_t(uint8_t(bytes[size - 1])) << (8 * (size - 1));
}

// The last, partial word of more than eight bytes, zero above them: the eight bytes that end
// them, shifted down.
[[gnu::always_inline]] inline uint64_t tailWordOf(const char* end, size_t tailSize) noexcept {
  return load64(end - 8) >> (8 * (8 - tailSize));
}

// A fast hash of good spread: 64-bit products folded to 64 bits, three lanes for long keys.
__extension__ typedef unsigned __int128 Product;
[[gnu::always_inline]] inline uint64_t fold(uint64_t a, uint64_t b) noexcept {
  Product product = Product(a) * b;
  return uint64_t(product) ^ uint64_t(product >> 64);
}
constexpr uint64_t secret[4] = {0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL,
                                0x589965cc75374cc3ULL};

}  // namespace

// A key's words as the lines and the ring hold them, its bytes and zero past its end, and its
// hash.
struct MemoryCache::Key {
  std::string_view bytes;
  uint64_t first, second;  // the first sixteen bytes
  uint64_t hash;

  [[gnu::always_inline]] explicit Key(std::string_view key) : bytes(key) {
    size_t size = key.size();
    if (size > 8) {
      first = load64(key.data());
      second = size >= 16 ? load64(key.data() + 8) : tailWordOf(key.data() + size, size - 8);
    } else {
      first = wordOf(key.data(), size);
      second = 0;
    }
    hash = hashOf();
  }
  [[gnu::always_inline]] uint64_t hashOf() const noexcept {
    size_t size = bytes.size();
    uint64_t seed = secret[0], head = first, tail = second;
    if (size > 16) {
      const char* at = bytes.data();
      size_t left = size;
      if (left > 48) {
        uint64_t lane2 = seed, lane3 = seed;
        do {
          seed = fold(load64(at) ^ secret[1], load64(at + 8) ^ seed);
          lane2 = fold(load64(at + 16) ^ secret[2], load64(at + 24) ^ lane2);
          lane3 = fold(load64(at + 32) ^ secret[3], load64(at + 40) ^ lane3);
          at += 48;
          left -= 48;
        } while (left > 48);
        seed ^= lane2 ^ lane3;
      }
      while (left > 16) {
        seed = fold(load64(at) ^ secret[1], load64(at + 8) ^ seed);
        at += 16;
        left -= 16;
      }
      head = load64(at + left - 16);
      tail = load64(at + left - 8);
    }
    return fold(secret[1] ^ size, fold(head ^ secret[1], tail ^ seed));
  }
  // Whether the words from `words` on are this key's.
  [[gnu::always_inline]] bool matches(const uint64_t* words) const noexcept {
    size_t size = bytes.size();
    if (size == 0) return true;
    if (load(words[0]) != first) return false;
    if (size <= 8) return true;
    if (load(words[1]) != second) return false;
    size_t at = 16;
    for (; at + 8 <= size; at += 8)
      if (load(words[at / 8]) != load64(bytes.data() + at)) return false;
    return at >= size || load(words[at / 8]) == tailWordOf(bytes.data() + size, size - at);
  }
  void storeTo(uint64_t* words) const noexcept {
    size_t size = bytes.size();
    if (size == 0) return;
    store(words[0], first);
    if (size <= 8) return;
    store(words[1], second);
    size_t at = 16;
    for (; at + 8 <= size; at += 8) store(words[at / 8], load64(bytes.data() + at));
    if (at < size) store(words[at / 8], tailWordOf(bytes.data() + size, size - at));
  }
};

namespace {

size_t wordsFor(size_t size) noexcept { return (size + 7) / 8; }

void storeBytes(uint64_t* words, std::string_view bytes) noexcept {
  for (size_t at = 0; at < bytes.size(); at += 8)
    store(*words++, wordOf(bytes.data() + at, std::min<size_t>(8, bytes.size() - at)));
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

// A line: its version (odd while a store changes it), then its entry's hash tag (the hash's top
// half, at least one bit set; 0 for an empty line) above the object's and the key's sizes, then
// the key and the object in whole words.
constexpr size_t lineWords = 8;
uint64_t lineInfoOf(uint64_t hash, size_t keySize, size_t objectSize) noexcept {
  return (hash | uint64_t(1) << 32) >> 32 << 32 | uint64_t(objectSize) << 16 | keySize;
}
bool lineInfoMatches(uint64_t info, uint64_t hash, size_t keySize) noexcept {
  return ((info ^ (hash | uint64_t(1) << 32)) >> 32) == 0 && (info & 0xFFFF) == keySize;
}

// A store takes a line by making its version odd; it waits while another store holds it.
uint64_t lockLine(uint64_t& version) noexcept {
  for (unsigned attempt = 0;; ++attempt) {
    uint64_t current = load(version);
    if (!(current & 1) &&
        std::atomic_ref<uint64_t>(version).compare_exchange_weak(
            current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      // Keeps the odd version ahead of the line's stores, for lookups that read them.
      std::atomic_thread_fence(std::memory_order_release);
      return current;
    }
    if (attempt % 64 == 63) std::this_thread::yield();
  }
}
void unlockLine(uint64_t& version, uint64_t before) noexcept {
  store(version, before + 2, std::memory_order_release);
}

}  // namespace

MemoryCache::MemoryCache(size_t totalCostLimit) : totalCostLimit_(totalCostLimit) {
  // An eighth of the bound for the lines, in sets of two.
  size_t lineSets = std::bit_floor(totalCostLimit / 8 / 128);
  if (lineSets > 0) {
    // Each set on a 128-byte boundary, fetched whole with its neighbour line; zero pages until
    // used, as with the ring.
    lineMemory_ = std::calloc(lineSets * 128 + 128, 1);
    if (!lineMemory_) throw std::bad_alloc();
    auto aligned = (reinterpret_cast<uintptr_t>(lineMemory_) + 127) & ~uintptr_t(127);
    lines_ = reinterpret_cast<uint64_t*>(aligned);
    lineSetMask_ = lineSets - 1;
  }
  // The indexes that the ring may need take a quarter of its size at most: the largest an eighth
  // (one line of 64 bytes for each 512 bytes), those it replaced together less than that.
  size_t ringSize = std::bit_floor((totalCostLimit - lineSets * 128) / 5 * 4);
  if (ringSize < 512) return;
  ringSize_ = ringSize;
  maxIndexSets_ = ringSize / 512;
  // A large calloc maps fresh zero pages: what no store reaches costs address space only.
  ring_ = static_cast<uint64_t*>(std::calloc(ringSize, 1));
  if (!ring_) throw std::bad_alloc();
  index_.store(makeIndex(std::min(firstIndexSets, maxIndexSets_)), std::memory_order_relaxed);
}

MemoryCache::~MemoryCache() {
  for (Index* index = index_.load(std::memory_order_relaxed); index;) {
    Index* smaller = index->smaller;
    std::free(index);
    index = smaller;
  }
  std::free(ring_);
  std::free(lineMemory_);
}

// The Index and its sets in one allocation; a large calloc maps fresh zero pages, so that what no
// store reaches costs address space only.
MemoryCache::Index* MemoryCache::makeIndex(size_t sets) {
  void* memory = std::calloc(sizeof(Index) + 64 + sets * setWords * 8, 1);
  if (!memory) throw std::bad_alloc();
  auto* index = static_cast<Index*>(memory);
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

[[gnu::always_inline]] inline size_t MemoryCache::copyFromLines(const Key& key, char* to,
                                                                size_t room) const noexcept {
  const uint64_t* set = lines_ + (key.hash & lineSetMask_) * 2 * lineWords;
  size_t keySize = key.bytes.size(), keyWords = wordsFor(keySize);
  // The line's tag and key size, as a line that holds the key has them.
  uint64_t expected = lineInfoOf(key.hash, keySize, 0);
  for (const uint64_t* line = set; line < set + 2 * lineWords; line += lineWords) {
    uint64_t version = load(line[0], std::memory_order_acquire);
    uint64_t info = load(line[1]);
    if ((info & ~uint64_t(0xFFFF0000)) != expected) continue;
    size_t objectSize = size_t(info >> 16 & 0xFFFF);
    // A line that a store changes meanwhile may give any size: never read past it.
    if (objectSize > (lineWords - 2 - keyWords) * 8 || !key.matches(line + 2)) continue;
    if (objectSize <= room) copyBytes(line + 2 + keyWords, objectSize, to, room);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((version & 1) || load(line[0]) != version) return notFound;
    return objectSize;
  }
  return notFound;
}

size_t MemoryCache::copyObject(std::string_view key, char* to, size_t room) const noexcept {
  Key words(key);
  if (lines_ && keyFitsLine(key.size())) {
    size_t size = copyFromLines(words, to, room);
    if (size != notFound) [[likely]]
      return size;
  }
  return copyFromRing(words, to, room);
}

size_t MemoryCache::copyFromRing(const Key& words, char* to, size_t room) const noexcept {
  if (!ringSize_) return notFound;
  std::string_view key = words.bytes;
  const uint64_t* set = index_.load(std::memory_order_acquire)->setFor(words.hash);
  uint64_t end = end_.load(std::memory_order_acquire);
  for (size_t slot = 1; slot <= slotsPerSet; ++slot) {
    uint64_t header = load(set[slot], std::memory_order_acquire);
    if (!headerTagMatches(header, words.hash)) continue;
    uint64_t position = headerPosition(header, end);
    if (position + ringSize_ < end) continue;  // written over already
    const uint64_t* entry = ring_ + (position & (ringSize_ - 1)) / 8;
    uint64_t sizes = load(entry[1]);
    size_t keySize = uint32_t(sizes), objectSize = size_t(sizes >> 32);
    // Words written over meanwhile may give any sizes: never read past the ring.
    if (load(entry[0]) != position || keySize != key.size() ||
        entrySize(keySize, objectSize) > ringSize_ - (position & (ringSize_ - 1)) ||
        !words.matches(entry + 2))
      continue;
    if (objectSize <= room) copyBytes(entry + 2 + wordsFor(keySize), objectSize, to, room);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (position + ringSize_ < end_.load(std::memory_order_relaxed)) return notFound;
    return objectSize;
  }
  return notFound;
}

// The newest entry of a set is in its first line, the one before in the second: a new key moves
// the first line's entry on to the second, over the oldest. An object too large for a line is not
// stored, and the key's entry is taken out, so that it hides no entry of the ring.
bool MemoryCache::storeInLines(const Key& key, std::string_view object) noexcept {
  uint64_t* first = lines_ + (key.hash & lineSetMask_) * 2 * lineWords;
  uint64_t* second = first + lineWords;
  uint64_t firstBefore = lockLine(first[0]), secondBefore = lockLine(second[0]);
  // Holding both lines, this store alone changes them: their words read back steadily.
  auto holdsKey = [&key](const uint64_t* line) {
    return lineInfoMatches(load(line[1]), key.hash, key.bytes.size()) && key.matches(line + 2);
  };
  uint64_t* target = holdsKey(first) ? first : holdsKey(second) ? second : nullptr;
  bool stored = entryFitsLine(key.bytes.size(), object.size());
  if (!stored) {
    if (target) {
      store(target[1], 0);
      filledLines_.fetch_sub(1, std::memory_order_relaxed);
    }
  } else {
    if (!target) {
      bool firstFilled = load(first[1]) != 0, secondFilled = load(second[1]) != 0;
      // Both lines hold an entry afterwards, unless both were empty.
      filledLines_.fetch_add(1 + (firstFilled || secondFilled) - firstFilled - secondFilled,
                             std::memory_order_relaxed);
      if (firstFilled)
        for (size_t word = 1; word < lineWords; ++word) store(second[word], load(first[word]));
      target = first;
    }
    store(target[1], lineInfoOf(key.hash, key.bytes.size(), object.size()));
    key.storeTo(target + 2);
    storeBytes(target + 2 + wordsFor(key.bytes.size()), object);
  }
  unlockLine(second[0], secondBefore);
  unlockLine(first[0], firstBefore);
  return stored;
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
  Key words(key);
  if (lines_ && keyFitsLine(key.size()) && storeInLines(words, object)) return;
  storeInRing(words, object);
}

void MemoryCache::storeInRing(const Key& words, std::string_view object) noexcept {
  std::string_view key = words.bytes;
  size_t size = entrySize(key.size(), object.size());
  if (size > maxEntrySize()) return;
  holdBackWhileGrowing();
  Index* index = index_.load(std::memory_order_acquire);
  uint64_t* set = index->setFor(words.hash);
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
    if (headerTagMatches(header, words.hash) && load(entry[0]) == position &&
        uint32_t(load(entry[1])) == key.size() && words.matches(entry + 2)) {
      chosen = slot;
      fillsSlot = false;
      break;
    }
  }
  uint64_t position = reserve(size);
  uint64_t* entry = ring_ + (position & (ringSize_ - 1)) / 8;
  store(entry[0], position);
  store(entry[1], sizesOf(key.size(), object.size()));
  words.storeTo(entry + 2);
  storeBytes(entry + 2 + wordsFor(key.size()), object);
  store(set[chosen], headerOf(words.hash, position), std::memory_order_release);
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
        uint64_t* target = larger->setFor(Key(key).hash);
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
  for (size_t line = 0; lines_ && line < (lineSetMask_ + 1) * 2; ++line) {
    uint64_t* words = lines_ + line * lineWords;
    // Reading leaves the pages that no store has reached untouched.
    if (load(words[1]) == 0) continue;
    uint64_t before = lockLine(words[0]);
    if (load(words[1]) != 0) {
      store(words[1], 0);
      filledLines_.fetch_sub(1, std::memory_order_relaxed);
    }
    unlockLine(words[0], before);
  }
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
  size_t lines = filledLines_.load(std::memory_order_relaxed) * lineWords * 8;
  return lines + (end > start ? size_t(std::min<uint64_t>(end - start, ringSize_)) : 0);
}

}  // namespace tarn
