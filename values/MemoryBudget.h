#pragma once
// A bound on the bytes that the trees being built at once may take, shared by every builder
// that is given it: the reader charges each chunk of a tree, and each step of its stacks, as it
// takes them, and the budget gets them back when that memory goes, on whatever thread.
//
//   static MemoryBudget trees(size_t(1) << 30);
//   {
//     MemoryBudget::Scope scope(trees);   // what this thread reads now charges `trees`
//     JSONValue(text);                    // past the bound: nothing, "The value takes more ..."
//   }
//
// A charge is an atomic add, and comes only with a new chunk or a doubled stack, so that the
// bound costs nothing per value.

#include <atomic>
#include <cstddef>
#include <new>

namespace tarn {

class MemoryBudget {
 public:
  explicit MemoryBudget(size_t bytes) : limit_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes the bytes, or nothing when they would pass the bound: false.
  bool charge(size_t bytes) noexcept;
  void release(size_t bytes) noexcept { charged_.fetch_sub(bytes, std::memory_order_relaxed); }
  size_t limit() const noexcept { return limit_.load(std::memory_order_relaxed); }
  void setLimit(size_t bytes) noexcept { limit_.store(bytes, std::memory_order_relaxed); }
  size_t charged() const noexcept { return charged_.load(std::memory_order_relaxed); }

  // The budget that trees built on this thread charge while the scope lasts.
  class Scope {
   public:
    explicit Scope(MemoryBudget& budget) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    MemoryBudget* previous_;
  };
  // The budget of this thread's scope; nothing outside one.
  static MemoryBudget* current() noexcept;

 private:
  std::atomic<size_t> limit_;
  std::atomic<size_t> charged_{0};
};

// What a builder's charge throws when it would pass its budget; the reader's front turns it
// into its error text.
class MemoryBudgetExceeded : public std::bad_alloc {
 public:
  explicit MemoryBudgetExceeded(size_t limit) noexcept : limit_(limit) {}
  const char* what() const noexcept override { return "the memory budget of trees is spent"; }
  size_t limit() const noexcept { return limit_; }

 private:
  size_t limit_;
};

// The bytes one builder holds of the budget it was made under (this thread's), given back when
// it goes.
class MemoryCharge {
 public:
  MemoryCharge() noexcept : budget_(MemoryBudget::current()) {}
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;
  ~MemoryCharge() {
    if (budget_) budget_->release(bytes_);
  }
  // Throws MemoryBudgetExceeded when the bytes would pass the bound.
  void add(size_t bytes) {
    if (!budget_) return;
    if (!budget_->charge(bytes)) throw MemoryBudgetExceeded(budget_->limit());
    bytes_ += bytes;
  }
  // Gives the bytes back now, as for memory that another owner charges from now on.
  void giveBack() noexcept {
    if (budget_) budget_->release(bytes_);
    bytes_ = 0;
  }
  MemoryBudget* budget() const noexcept { return budget_; }
  size_t bytes() const noexcept { return bytes_; }

 private:
  MemoryBudget* budget_;
  size_t bytes_ = 0;
};

}  // namespace tarn
