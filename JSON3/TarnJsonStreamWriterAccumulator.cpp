/*
 * Manages the heap buffer behind the accumulator: it is allocated on construction, enlarged when
 * reserve runs out of room, and emptied by takeData as a copy or by passOn into the downstream
 * delegate, with its capacity kept for later text.
 */
#include "JSON3/TarnJsonStreamWriterAccumulator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tarn {

TarnJsonStreamWriterAccumulator::TarnJsonStreamWriterAccumulator()
    : _bytes(static_cast<char*>(std::malloc(initialCapacity))) {
  if (!_bytes) throw std::bad_alloc();
}

TarnJsonStreamWriterAccumulator::TarnJsonStreamWriterAccumulator(
    TarnJsonStreamWriterDelegate& downstream)
    : _bytes(static_cast<char*>(std::malloc(pieceCapacity))),
      _capacity(pieceCapacity),
      _downstream(&downstream) {
  if (!_bytes) throw std::bad_alloc();
}

TarnJsonStreamWriterAccumulator::~TarnJsonStreamWriterAccumulator() { std::free(_bytes); }

void TarnJsonStreamWriterAccumulator::grow(size_t length) {
  // With all 8096 bytes used, 10 more give 16192 by doubling, while 20000 more give 28096.
  size_t capacity = std::max(2 * _capacity, _size + length);
  char* bytes = static_cast<char*>(std::realloc(_bytes, capacity));
  // A failed realloc leaves the old block allocated, so _bytes still owns it here.
  if (!bytes) throw std::bad_alloc();
  _bytes = bytes;
  _capacity = capacity;
}

void TarnJsonStreamWriterAccumulator::passOn(TarnJsonStreamWriter& writer, size_t kept) {
  if (!_downstream || _size <= kept) return;
  const size_t passed = _size - kept;
  _downstream->writerAppendBytesLength(writer, _bytes, passed);
  // The ranges may overlap: with 6 of 10 bytes kept, bytes 4 to 9 move to 0 to 5.
  std::memmove(_bytes, _bytes + passed, kept);
  _size = kept;
}

std::string TarnJsonStreamWriterAccumulator::takeData() {
  std::string data(_bytes, _size);
  _size = 0;
  return data;
}

}  // namespace tarn
