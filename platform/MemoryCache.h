#pragma once
// A thread-safe cache of byte strings under byte-string keys, with a bounded total cost that
// it keeps by evicting its oldest entries on its own. A miss is never an error.
//
//   MemoryCache cache;
//   cache.setObject("key", "object");
//   cache.withObject("key", [](std::string_view object) { use(object); });   // true on a hit

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarn {

class MemoryCache {
 public:
  static constexpr size_t defaultTotalCostLimit = size_t(32) << 20;

  explicit MemoryCache(size_t totalCostLimit = defaultTotalCostLimit);
  MemoryCache(const MemoryCache&) = delete;
  MemoryCache& operator=(const MemoryCache&) = delete;

  // Calls use(object) while the entry is held, and tells whether there was one.
  template <typename Use>
  bool withObject(std::string_view key, Use&& use) const {
    return withObject(key, [](void* context, std::string_view object) {
      (*static_cast<std::remove_reference_t<Use>*>(context))(object);
    }, &use);
  }
  bool withObject(std::string_view key, void (*use)(void*, std::string_view), void* context) const;
  void setObject(std::string_view key, std::string_view object);
  void removeAllObjects();

  size_t totalCostLimit() const { return totalCostLimit_; }
  // The cost of what the cache holds now: bytes of keys and objects, plus a fixed overhead each.
  size_t totalCost() const;

 private:
  static constexpr size_t shardCount = 16;
  // What an entry holds beyond the bytes of its key and object, so that the cost is the heap it
  // takes: the Entry itself, its node and buckets in the index, its slot in the age queue, and
  // what the allocator adds to each of its blocks.
  static constexpr size_t entryOverhead = 192;
  struct Entry {
    std::string key;
    std::string object;
    size_t cost() const { return key.size() + object.size() + entryOverhead; }
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string_view, std::unique_ptr<Entry>> entries;
    std::deque<Entry*> age;  // oldest first
    size_t cost = 0;
  };
  Shard& shardFor(std::string_view key) const;

  size_t totalCostLimit_;
  mutable Shard shards_[shardCount];
};

}  // namespace tarn
