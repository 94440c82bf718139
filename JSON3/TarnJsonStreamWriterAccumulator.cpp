#include "JSON3/TarnJsonStreamWriterAccumulator.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace tarn {

namespace {

// The buffer of the thread's last accumulator, kept for its next one: writing one document after
// another then writes into pages already mapped, instead of growing a fresh buffer over new pages
// each time (a fifth of the time of compact twitter went to page faults). Larger buffers are freed.
struct SpareBuffer {
  static constexpr size_t maxCapacity = size_t(16) << 20;
  char* bytes = nullptr;
  size_t capacity = 0;
  ~SpareBuffer() { std::free(bytes); }
};
thread_local SpareBuffer spare;

}  // namespace

TarnJsonStreamWriterAccumulator::TarnJsonStreamWriterAccumulator() {
  if (spare.bytes) {
    bytes_ = std::exchange(spare.bytes, nullptr);
    capacity_ = spare.capacity;
    return;
  }
  bytes_ = static_cast<char*>(std::malloc(initialCapacity));
  if (!bytes_) throw std::bad_alloc();
}

TarnJsonStreamWriterAccumulator::~TarnJsonStreamWriterAccumulator() {
  if (!spare.bytes && capacity_ <= SpareBuffer::maxCapacity) {
    spare.bytes = bytes_;
    spare.capacity = capacity_;
    return;
  }
  std::free(bytes_);
}

void TarnJsonStreamWriterAccumulator::grow(size_t length) {
  size_t capacity = std::max(2 * capacity_, size_ + length);
  char* bytes = static_cast<char*>(std::realloc(bytes_, capacity));
  if (!bytes) throw std::bad_alloc();
  bytes_ = bytes;
  capacity_ = capacity;
}

std::string TarnJsonStreamWriterAccumulator::takeData() {
  std::string data(bytes_, size_);
  size_ = 0;
  return data;
}

}  // namespace tarn
