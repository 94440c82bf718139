#include "platform/MemoryCache.h"

#include <functional>

namespace tarn {

MemoryCache::MemoryCache(size_t totalCostLimit) : totalCostLimit_(totalCostLimit) {}

MemoryCache::Shard& MemoryCache::shardFor(std::string_view key) const {
  return shards_[std::hash<std::string_view>()(key) % shardCount];
}

bool MemoryCache::withObject(std::string_view key, void (*use)(void*, std::string_view),
                             void* context) const {
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mutex);
  auto found = shard.entries.find(key);
  if (found == shard.entries.end()) return false;
  use(context, found->second->object);
  return true;
}

void MemoryCache::setObject(std::string_view key, std::string_view object) {
  auto entry = std::make_unique<Entry>(Entry{std::string(key), std::string(object)});
  size_t cost = entry->cost();
  size_t shardLimit = totalCostLimit_ / shardCount;
  if (cost > shardLimit) return;  // an object this large would evict everything else

  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mutex);
  auto found = shard.entries.find(key);
  if (found != shard.entries.end()) {
    shard.cost -= found->second->cost();
    std::erase(shard.age, found->second.get());
    shard.entries.erase(found);
  }
  while (shard.cost + cost > shardLimit) {
    Entry* oldest = shard.age.front();
    shard.age.pop_front();
    shard.cost -= oldest->cost();
    shard.entries.erase(oldest->key);
  }
  shard.cost += cost;
  shard.age.push_back(entry.get());
  std::string_view storedKey = entry->key;
  shard.entries.emplace(storedKey, std::move(entry));
}

void MemoryCache::removeAllObjects() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    shard.entries.clear();
    shard.age.clear();
    shard.cost = 0;
  }
}

size_t MemoryCache::totalCost() const {
  size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    total += shard.cost;
  }
  return total;
}

}  // namespace tarn
