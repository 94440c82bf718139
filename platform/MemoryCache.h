#pragma once
// A thread-safe cache of byte strings under byte-string keys, within a fixed memory bound that it
// keeps by evicting its oldest entries on its own; lookups take no lock. A miss is never an error.
//
//   MemoryCache cache;
//   cache.setObject("key", "object");
//   cache.withObject("key", [](std::string_view object) { use(object); });   // true on a hit
//   char room[64];
//   size_t size = cache.copyObject("key", room, sizeof room);  // "object", 6; notFound on a miss
//
// The cache is made for entries read far more often than stored: lookups never wait. Entries go
// to a ring of bytes in the order of their stores, found through an index that grows with them;
// once the ring is full, each store writes over the oldest entries. How lookups and stores meet is
// told in MemoryCache.cpp.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

class MemoryCache {
 public:
  static constexpr size_t defaultTotalCostLimit = size_t(32) << 20;
  static constexpr size_t notFound = SIZE_MAX;

  // The ring and its indexes together take no more than totalCostLimit bytes.
  explicit MemoryCache(size_t totalCostLimit = defaultTotalCostLimit);
  ~MemoryCache();
  MemoryCache(const MemoryCache&) = delete;
  MemoryCache& operator=(const MemoryCache&) = delete;

  // Looks the key up: notFound on a miss; on a hit the object's size, and the object copied to
  // `to` when it fits the `room` bytes there (a larger one is not copied: look again with room
  // for it). Bytes of the room past the object may be overwritten, also on a miss.
  size_t copyObject(std::string_view key, char* to, size_t room) const noexcept;
  // Calls use(object) with a copy of the entry, and tells whether there was one.
  template <typename Use>
  bool withObject(std::string_view key, Use&& use) const {
    char room[256];
    size_t size = copyObject(key, room, sizeof room);
    if (size <= sizeof room) {
      use(std::string_view(room, size));
      return true;
    }
    std::string larger;
    while (size != notFound) {
      larger.resize(size);
      size_t again = copyObject(key, larger.data(), larger.size());
      if (again == size) {
        use(std::string_view(larger));
        return true;
      }
      size = again;
    }
    return false;
  }
  // Keeps the object under the key, in place of any earlier one. An entry larger than
  // maxEntrySize is not kept.
  void setObject(std::string_view key, std::string_view object) noexcept;
  void removeAllObjects() noexcept;

  size_t totalCostLimit() const noexcept { return totalCostLimit_; }
  // The bytes of the ring that hold entries, those no longer found included.
  size_t totalCost() const noexcept;
  // The most ring bytes one entry may take: a sixteenth of the ring.
  size_t maxEntrySize() const noexcept { return ringSize_ / 16; }
  // What an entry takes of the ring: a word for its place, one for its sizes, the key and the
  // object, each in whole words.
  static constexpr size_t entrySize(size_t keySize, size_t objectSize) noexcept {
    return 16 + ((keySize + 7) & ~size_t(7)) + ((objectSize + 7) & ~size_t(7));
  }

 private:
  // A set: the word that stores lock, then the headers of its slots; one line in all.
  static constexpr size_t slotsPerSet = 7;
  static constexpr size_t setWords = 1 + slotsPerSet;
  static constexpr size_t firstIndexSets = 64;
  static constexpr size_t growthFactor = 4;

  struct Index {
    uint64_t* sets;  // zeroed
    size_t setMask;
    Index* smaller;  // the index that this one replaced
    uint64_t* setFor(uint64_t hash) const noexcept { return sets + (hash & setMask) * setWords; }
  };
  struct Key;
  static Index* makeIndex(size_t sets);
  // The size of an Index of `sets` sets with the room to align them.
  static size_t indexBytes(size_t sets) noexcept;
  uint64_t reserve(size_t size) noexcept;
  void holdBackWhileGrowing() noexcept;
  void grow(const Index* full) noexcept;

  size_t totalCostLimit_;
  size_t ringSize_ = 0;  // a power of two; 0 when the bound leaves no room
  size_t maxIndexSets_ = 0;
  uint64_t* ring_ = nullptr;  // words, zeroed
  std::atomic<Index*> index_{nullptr};
  // Stores into empty or written-over slots of the current index; about its entries.
  std::atomic<size_t> filledSlots_{0};
  std::atomic<unsigned> storesUnderWay_{0};
  std::atomic<bool> growing_{false};
  // Ring positions are counted in bytes from the start and never go back: the next store goes
  // at `end_`, and an entry is whole while end_ is at most its position plus the ring's size.
  alignas(64) std::atomic<uint64_t> end_{0};
  std::atomic<uint64_t> start_{0};  // the position before which removeAllObjects left nothing
};

}  // namespace tarn
