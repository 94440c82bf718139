#pragma once
// The stream writer's walk of a whole Dictionary or Array whose delegate is an accumulator: the
// items go straight into the accumulator's buffer through one output pointer held in a register,
// with a check for room once per item; compact or human-readable, members in the Dictionary's
// order or sorted by key. For the writer's own sources only.
//
//   // after writeObjectOpen's steps, with the accumulator as delegate, compact and unsorted:
//   if (!detail::TreeWalk<false, false>(writer).writeMembers(dictionary)) return false;
//   // then writeObjectClose's steps
//
// Inside a container written whole, the state each item meets follows from its place, so the walk
// checks none. It hands an item to the general steps, with the state they would have met, only
// for what it does not write itself (a value of another kind, a key that is no String, a
// container too deep, a real that is not finite, a Decimal kept as text); failures included.
// Every item is followed by its comma, and the last one's comma is taken back at the container's
// end.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "JSON3/TarnJsonStreamWriterState.h"
#include "JSON3/detail/MemberOrder.h"
#include "JSON3/detail/RealText.h"
#include "JSON3/detail/StringEscaper.h"
#include "values/Value.h"

namespace tarn {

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

// sortKeys: members sorted by key (JSON3/detail/MemberOrder.h).
template <bool humanReadable, bool sortKeys>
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
  using ObjectStart = TarnJsonStreamWriterStateObjectStart;
  using ObjectKey = TarnJsonStreamWriterStateObjectKey;
  using ObjectValue = TarnJsonStreamWriterStateObjectValue;
  using ArrayStart = TarnJsonStreamWriterStateArrayStart;
  using ArrayValue = TarnJsonStreamWriterStateArrayValue;
  using State = TarnJsonStreamWriterState;

  // Indentation up to this long is one copy of this many bytes; deeper indentation makes room
  // for itself.
  static constexpr size_t shortIndentation = 64;
  // Room that one item needs besides the bytes of a long string: its line, an inline key with the
  // block stored past it, ": ", then the longest number that the walk writes with the scratch
  // bytes written past it, or an empty container's brackets around a line, and a comma; or a
  // closing line and bracket.
  static constexpr size_t itemRoom = 256;
  // The most that the walk takes back of what it wrote before it last made room: the comma after
  // the item before, when the general steps write the next one.
  static constexpr size_t takenBackBytes = 1;
  static_assert(shortIndentation + 1 + blockSize + 1 + 2 +
                    std::max(sizeof(Decimal::TextBuffer), 2 + shortIndentation) + 1 <=
                itemRoom);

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
  [[gnu::always_inline]] static char* literal(char* out, bool truth);
  char* deepWhitespace(char* out, size_t spaces);
  char* otherNumber(const Value& number, char* out, const TarnJsonStreamWriterState* current);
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

// Compiled in TreeWalk.cpp (members in the Dictionary's order) and SortedTreeWalk.cpp; the
// definitions follow.
extern template class TreeWalk<false, false>;
extern template class TreeWalk<true, false>;
extern template class TreeWalk<false, true>;
extern template class TreeWalk<true, true>;

template <bool humanReadable, bool sortKeys>
TreeWalk<humanReadable, sortKeys>::TreeWalk(TarnJsonStreamWriter& writer)
    : _writer(writer),
      _buffer(*writer._accumulator),
      _limit(_buffer.limit()),
      _depth(writer._stateStack.size()),
      _maxDepth(writer.maxDepth()) {}

template <bool humanReadable, bool sortKeys>
bool TreeWalk<humanReadable, sortKeys>::writeMembers(const Dictionary& dictionary) {
  char* out = members(dictionary, room(_buffer.reserve(0), itemRoom));
  return finish(out, dictionary.empty(),
                dictionary.empty() ? static_cast<const State*>(ObjectStart::sharedInstance())
                                   : ObjectKey::sharedInstance());
}

template <bool humanReadable, bool sortKeys>
bool TreeWalk<humanReadable, sortKeys>::writeElements(const Array& array) {
  char* out = elements(array, room(_buffer.reserve(0), itemRoom));
  return finish(out, array.empty(),
                array.empty() ? static_cast<const State*>(ArrayStart::sharedInstance())
                              : ArrayValue::sharedInstance());
}

template <bool humanReadable, bool sortKeys>
bool TreeWalk<humanReadable, sortKeys>::finish(char* out, bool empty, const State* last) {
  if (!out) return false;
  if (!empty) --out;  // the last item's comma
  commit(out);
  _writer.setState(last);
  return true;
}

template <bool humanReadable, bool sortKeys>
inline char* TreeWalk<humanReadable, sortKeys>::members(const Dictionary& dictionary, char* out) {
  const State* keyState = ObjectStart::sharedInstance();
  for (const Member& member : MemberOrder<sortKeys>(dictionary, _writer._sortedMembers)) {
    out = room(out, itemRoom);
    if (!member.key.isString()) [[unlikely]] {
      // Where the general steps would start: before the comma of the member before.
      commit(keyState == ObjectKey::sharedInstance() ? out - 1 : out);
      _writer.setState(keyState);
      _writer.refuseKey(member.key);
      return nullptr;
    }
    if constexpr (humanReadable) out = whitespace(out, _depth);
    out = string(member.key, out);
    *out++ = ':';
    if constexpr (humanReadable) *out++ = ' ';
    out = item(member.value, out, ObjectValue::sharedInstance());
    if (!out) return nullptr;
    keyState = ObjectKey::sharedInstance();
  }
  return out;
}

template <bool humanReadable, bool sortKeys>
inline char* TreeWalk<humanReadable, sortKeys>::elements(const Array& array, char* out) {
  const State* state = ArrayStart::sharedInstance();
  for (const Value& element : array) {
    out = room(out, itemRoom);
    out = item(element, out, state);
    if (!out) return nullptr;
    state = ArrayValue::sharedInstance();
  }
  return out;
}

// The value and its comma. `current` is the state in which the general steps would write it: a
// member's value follows its key's ": ", an element the comma of the one before, if any. What
// goes to the general steps starts its line there.
template <bool humanReadable, bool sortKeys>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable, sortKeys>::item(const Value& value,
                                                                            char* out,
                                                                            const State* current) {
  switch (value.kind()) {
    case ValueKind::String: out = string(value, lineStart(out, current)); break;
    case ValueKind::Number:
      if (value.numberKind() == NumberKind::Boolean) {
        out = literal(lineStart(out, current), value.boolean());
      } else if (char* end = appendPlainNumber(lineStart(out, current), value)) [[likely]] {
        out = end;
      } else {
        out = otherNumber(value, out, current);
      }
      break;
    case ValueKind::BooleanValue:
      out = literal(lineStart(out, current), value.isSharedTrue());
      break;
    case ValueKind::TypeValue: TarnJsonStreamWriter::logTypeValue(); [[fallthrough]];
    case ValueKind::Null:
      out = lineStart(out, current);
      std::memcpy(out, "null", 4);
      out += 4;
      break;
    case ValueKind::Dictionary:
    case ValueKind::Array:
      if (!TarnJsonStreamWriter::isTooDeep(_depth + 1, _maxDepth)) [[likely]]
        out = isEmpty(value) ? emptyContainer(value, lineStart(out, current))
                             : container(value, lineStart(out, current), current);
      else
        out = handOver(value, out, current);
      break;
    case ValueKind::Other: out = handOver(value, out, current); break;
  }
  if (!out) [[unlikely]]
    return nullptr;
  *out++ = ',';
  return out;
}

// An element's line; a member's value stays on its key's.
template <bool humanReadable, bool sortKeys>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable, sortKeys>::lineStart(
    char* out, const State* current) {
  if constexpr (humanReadable)
    if (current != ObjectValue::sharedInstance()) return whitespace(out, _depth);
  return out;
}

template <bool humanReadable, bool sortKeys>
char* TreeWalk<humanReadable, sortKeys>::container(const Value& container, char* out,
                                                   const State* current) {
  bool isArray = container.isArray();
  *out++ = isArray ? '[' : '{';
  // Pushed and popped as the general steps do, so that they find the stack as they would.
  _writer._stateStack.push_back(current);
  ++_depth;
  out = isArray ? elements(container.array(), out) : members(container.dictionary(), out);
  if (!out) return nullptr;
  --_depth;
  _writer._stateStack.pop_back();
  if (!(isArray ? container.array().empty() : container.dictionary().empty()))
    --out;  // the last item's comma
  out = room(out, itemRoom);
  if constexpr (humanReadable) out = whitespace(out, _depth);
  *out++ = isArray ? ']' : '}';
  return out;
}

template <bool humanReadable, bool sortKeys>
inline bool TreeWalk<humanReadable, sortKeys>::isEmpty(const Value& container) noexcept {
  return container.isArray() ? container.array().empty() : container.dictionary().empty();
}

// Many containers are empty: their brackets are written here, without a call. The closing one
// stands on a line of its own in human-readable text.
template <bool humanReadable, bool sortKeys>
inline char* TreeWalk<humanReadable, sortKeys>::emptyContainer(const Value& container, char* out) {
  bool isArray = container.isArray();
  *out++ = isArray ? '[' : '{';
  if constexpr (humanReadable) out = whitespace(out, _depth);
  *out++ = isArray ? ']' : '}';
  return out;
}

// A String in the handle is read as the handle's 16 bytes; a longer one is copied a block at a
// time. From the first byte that needs an escape on, the writer's own steps (with its cache) go on.
template <bool humanReadable, bool sortKeys>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable, sortKeys>::string(const Value& string,
                                                                              char* out) {
  std::string_view utf8 = string.string();
  char* start;
  size_t clean;
  if (utf8.data() == reinterpret_cast<const char*>(&string)) {
    Block block = Block::load(utf8.data());
    start = out;
    *out++ = '"';
    block.store(out);
    unsigned mask = block.escapeMask() & ((1u << utf8.size()) - 1);
    if (!mask) [[likely]] {
      out += utf8.size();
      *out++ = '"';
      return out;
    }
    clean = size_t(std::countr_zero(mask));
    out += clean;
  } else {
    out = room(out, utf8.size() + itemRoom);
    start = out;
    *out++ = '"';
    const char* end = utf8.data() + utf8.size();
    const char* stop = copyUpToEscape(utf8.data(), end, out);
    if (stop == end) [[likely]] {
      *out++ = '"';
      return out;
    }
    clean = size_t(stop - utf8.data());
  }
  commit(out);
  _writer.appendEscapedRest(_buffer, size_t(start - _buffer.data().data()), utf8, clean);
  return room(reload(), itemRoom);
}

// What stands before an item whose container is `depth` levels deep: a line break and two spaces
// per level.
template <bool humanReadable, bool sortKeys>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable, sortKeys>::literal(char* out,
                                                                               bool truth) {
  // Eight bytes stored at once; the room holds them.
  std::memcpy(out, truth ? "true\0\0\0\0" : "false\0\0\0", 8);
  return out + (truth ? 4 : 5);
}

template <bool humanReadable, bool sortKeys>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable, sortKeys>::whitespace(char* out,
                                                                                  size_t depth) {
  size_t length = 1 + 2 * depth;
  if (length <= shortIndentation) [[likely]] {
    std::memcpy(out, State::indentationLine.data(), shortIndentation);
    return out + length;
  }
  return deepWhitespace(out, 2 * depth);
}

template <bool humanReadable, bool sortKeys>
char* TreeWalk<humanReadable, sortKeys>::deepWhitespace(char* out, size_t spaces) {
  out = room(out, 1 + spaces + itemRoom);
  *out++ = '\n';
  std::memset(out, ' ', spaces);
  return out + spaces;
}

// A real is written out of line: inline in the loop, its code would slow the integers and short
// strings around it. What is not finite, and a large Decimal, go to the general steps.
template <bool humanReadable, bool sortKeys>
char* TreeWalk<humanReadable, sortKeys>::otherNumber(const Value& number, char* out,
                                                     const State* current) {
  if (number.numberKind() == NumberKind::Real && std::isfinite(number.real()))
    return appendFiniteReal(lineStart(out, current), number.real());
  return handOver(number, out, current);
}

// The general steps write the value from where they would have started, in state `current`; the
// walk goes on after it.
template <bool humanReadable, bool sortKeys>
char* TreeWalk<humanReadable, sortKeys>::handOver(const Value& value, char* out,
                                                  const State* current) {
  // Before the separator that the general steps write themselves.
  if (current == ObjectValue::sharedInstance())
    out -= humanReadable ? 2 : 1;
  else if (current != ArrayStart::sharedInstance())
    --out;
  commit(out);
  _writer.setState(current);
  if (!_writer.writeValue(value)) return nullptr;
  return room(reload(), itemRoom);
}

template <bool humanReadable, bool sortKeys>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable, sortKeys>::room(char* out,
                                                                            size_t length) {
  if (length > size_t(_limit - out)) [[unlikely]]
    return grow(out, length);
  return out;
}

// An accumulator that passes its text on in pieces does so before it grows: it keeps only what
// the walk may still take back, a separator just written.
template <bool humanReadable, bool sortKeys>
char* TreeWalk<humanReadable, sortKeys>::grow(char* out, size_t length) {
  commit(out);
  _buffer.passOn(_writer, takenBackBytes);
  _buffer.reserve(length);
  return reload();
}

template <bool humanReadable, bool sortKeys>
char* TreeWalk<humanReadable, sortKeys>::reload() noexcept {
  _limit = _buffer.limit();
  return _buffer.reserve(0);
}

}  // namespace detail
}  // namespace tarn
