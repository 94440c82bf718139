#include "JSON3/TarnJsonStreamWriterAccumulator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tarn {

TarnJsonStreamWriterAccumulator::TarnJsonStreamWriterAccumulator()
    : bytes_(static_cast<char*>(std::malloc(initialCapacity))) {
  if (!bytes_) throw std::bad_alloc();
}

TarnJsonStreamWriterAccumulator::~TarnJsonStreamWriterAccumulator() { std::free(bytes_); }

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
