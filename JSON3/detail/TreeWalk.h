#pragma once
// The stream writer's walk of a whole Dictionary or Array whose delegate is an accumulator: the
// items go straight into the accumulator's buffer through one output pointer held in a register,
// with a check for room once per item. For the writer's own sources only.
//
//   // after writeObjectOpen's steps, with the accumulator as delegate and unsorted keys:
//   if (!detail::TreeWalk<false>(writer).writeMembers(dictionary)) return false;
//   // then writeObjectClose's steps
//
// Inside a container written whole, the state each item meets follows from its place, so the walk
// checks none. It hands an item to the general steps, with the state they would have met, only
// for what it does not write itself (a value of another kind, a key that is no String, a
// container too deep, a real, a Decimal kept as text); failures included. Every item is followed
// by its comma, and the last one's comma is taken back at the container's end.

#include <cstddef>

#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "values/Value.h"

namespace tarn {

class TarnJsonStreamWriterState;

namespace detail {

// The text of an integer or of a small Decimal from `out` on, up to the size of a
// Decimal::TextBuffer written over; nothing for the other numbers (a boolean, a real, a large or
// not-a-number Decimal), which take more steps.
[[gnu::always_inline]] inline char* appendPlainNumber(char* out, const Value& number) noexcept {
  switch (number.numberKind()) {
    case NumberKind::SignedInteger: {
      // The same text as printf's "%lld" and "%llu".
      int64_t integer = number.signedInteger();
      if (integer < 0) *out++ = '-';
      return Decimal::appendDigits(out, integer < 0 ? 0 - uint64_t(integer) : uint64_t(integer));
    }
    case NumberKind::UnsignedInteger: return Decimal::appendDigits(out, number.unsignedInteger());
    case NumberKind::Decimal: {
      Decimal decimal = number.decimal();
      return decimal.isSmall() ? decimal.appendSmallText(out) : nullptr;
    }
    default: return nullptr;
  }
}

template <bool humanReadable>
class TreeWalk {
 public:
  explicit TreeWalk(TarnJsonStreamWriter& writer);
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // The items of the container just opened, up to its closing bracket; the writer is left in the
  // state that the general steps leave after its last item. False after setting the writer's error.
  bool writeMembers(const Dictionary& dictionary);
  bool writeElements(const Array& array);

 private:
  // Each takes the output pointer and gives it back moved on, or nothing after a failure.
  [[gnu::always_inline]] char* members(const Dictionary& dictionary, char* out);
  [[gnu::always_inline]] char* elements(const Array& array, char* out);
  // All inline in the walk of one container; a nested container is a call of its own.
  [[gnu::always_inline]] char* item(const Value& value, char* out,
                                    const TarnJsonStreamWriterState* current);
  [[gnu::noinline]] char* container(const Value& container, char* out,
                                    const TarnJsonStreamWriterState* current);
  [[gnu::always_inline]] static bool isEmpty(const Value& container) noexcept;
  [[gnu::always_inline]] char* emptyContainer(const Value& container, char* out);
  [[gnu::always_inline]] char* lineStart(char* out, const TarnJsonStreamWriterState* current);
  [[gnu::always_inline]] char* string(const Value& string, char* out);
  [[gnu::always_inline]] char* whitespace(char* out, size_t depth);
  char* deepWhitespace(char* out, size_t spaces);
  char* handOver(const Value& value, char* out, const TarnJsonStreamWriterState* current);
  [[gnu::always_inline]] char* room(char* out, size_t length);
  char* grow(char* out, size_t length);
  void commit(char* out) noexcept { _buffer.commit(out); }
  char* reload() noexcept;
  // The items of the outermost container end as the general steps end them.
  bool finish(char* out, bool empty, const TarnJsonStreamWriterState* last);

  TarnJsonStreamWriter& _writer;
  TarnJsonStreamWriterAccumulator& _buffer;
  char* _limit;
  // Containers open, the one whose items are being written included.
  size_t _depth;
  size_t _maxDepth;
};

extern template class TreeWalk<false>;
extern template class TreeWalk<true>;

}  // namespace detail
}  // namespace tarn
