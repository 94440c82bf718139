#pragma once
// The stream writer's delegate that collects every fragment in one growable byte buffer.
//
//   TarnJsonStreamWriterAccumulator accumulator;
//   writer.setDelegate(&accumulator);
//   writer.writeValue(document);
//   std::string json = accumulator.takeData();
//
// Appending is the writer's hottest step, so it is inline and copies straight into the buffer;
// writers may also build a fragment in place with reserve and commit. An accumulator starts with
// room for 8096 bytes.
//
// One made with a downstream delegate passes the text on to it in pieces instead, so that a long
// text is never held whole: the writer's walk of a tree passes each full buffer on, and whoever
// drives the writer passes the rest on at the end.
//
//   TarnJsonStreamWriterAccumulator pieces(output);
//   writer.setDelegate(&pieces);
//   writer.writeValue(document);     // output has been handed all but the last piece
//   pieces.passOn(writer);           // and now the rest

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "JSON3/TarnJsonStreamWriterDelegate.h"

namespace tarn {

class TarnJsonStreamWriterAccumulator final : public TarnJsonStreamWriterDelegate {
 public:
  static constexpr size_t initialCapacity = 8096;

  // About the size of each piece handed downstream.
  static constexpr size_t pieceCapacity = size_t(64) << 10;

  TarnJsonStreamWriterAccumulator();
  // Not owned.
  explicit TarnJsonStreamWriterAccumulator(TarnJsonStreamWriterDelegate& downstream);
  ~TarnJsonStreamWriterAccumulator();
  TarnJsonStreamWriterAccumulator(const TarnJsonStreamWriterAccumulator&) = delete;
  TarnJsonStreamWriterAccumulator& operator=(const TarnJsonStreamWriterAccumulator&) = delete;

  void writerAppendBytesLength(TarnJsonStreamWriter&, const char* bytes, size_t length) override {
    append(bytes, length);
  }

  [[gnu::always_inline]] void append(const char* bytes, size_t length) {
    char* out = reserve(length);
    // Fragments are mostly a few bytes, indentation up to a line: two overlapping fixed-size
    // copies beat a call of memcpy.
    if (length <= 16) {
      copyOverlapping<8>(out, bytes, length);
    } else if (length <= 32) {
      copyOverlapping<16>(out, bytes, length);
    } else if (length <= 64) {
      copyOverlapping<32>(out, bytes, length);
    } else {
      std::memcpy(out, bytes, length);
    }
    _size += length;
  }
  // Room for at least `length` more bytes at the end; write there, then commit the new end.
  char* reserve(size_t length) {
    if (length > _capacity - _size) [[unlikely]]
      grow(length);
    return _bytes + _size;
  }
  void commit(const char* end) noexcept { _size = size_t(end - _bytes); }
  // The end of the room that the last reserve made.
  char* limit() noexcept { return _bytes + _capacity; }

  // The bytes collected so far.
  std::string_view data() const noexcept { return {_bytes, _size}; }
  size_t size() const noexcept { return _size; }
  void clear() noexcept { _size = 0; }
  // The bytes as a string; the accumulator starts empty again.
  std::string takeData();
  // Hands every byte collected but the last `kept` to the downstream delegate, as bytes of that
  // writer's; the kept bytes stay, now at the start. Nothing without a downstream.
  void passOn(TarnJsonStreamWriter& writer, size_t kept = 0);

 private:
  void grow(size_t length);
  // Copies `length` bytes, at most 2 * Size, with copies of Size bytes or fewer that stay inside.
  template <size_t Size>
  static void copyOverlapping(char* to, const char* from, size_t length) {
    if constexpr (Size > 1) {
      if (length < Size) return copyOverlapping<Size / 2>(to, from, length);
      char head[Size], tail[Size];
      std::memcpy(head, from, Size);
      std::memcpy(tail, from + length - Size, Size);
      std::memcpy(to, head, Size);
      std::memcpy(to + length - Size, tail, Size);
    } else if (length > 0) {
      to[0] = from[0];
      to[length - 1] = from[length - 1];
    }
  }

  // Grown with realloc, which moves large buffers without copying them.
  char* _bytes;
  size_t _size = 0;
  size_t _capacity = initialCapacity;
  TarnJsonStreamWriterDelegate* _downstream = nullptr;
};

}  // namespace tarn
