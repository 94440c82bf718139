/*
 * Keeps a shared byte total by atomic adds and, per thread, a pointer to the budget in force,
 * which nested scopes save and restore.
 */
#include "values/MemoryBudget.h"

namespace tarn {

namespace {
thread_local MemoryBudget* currentBudget = nullptr;
}  // namespace

bool MemoryBudget::charge(size_t bytes) noexcept {
  // Added before the check, so that racing threads see each other's bytes; 20 on top of 90, with a
  // limit of 100, is taken back.
  const size_t before = charged_.fetch_add(bytes, std::memory_order_relaxed);
  if (before + bytes <= limit()) return true;
  charged_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

MemoryBudget::Scope::Scope(MemoryBudget& budget) noexcept : previous_(currentBudget) {
  currentBudget = &budget;
}

MemoryBudget::Scope::~Scope() { currentBudget = previous_; }

MemoryBudget* MemoryBudget::current() noexcept { return currentBudget; }

}  // namespace tarn
