#include "JSON3/detail/TreeWalk.h"

#include <algorithm>
#include <cstring>

#include "JSON3/TarnJsonStreamWriterState.h"
#include "JSON3/detail/StringEscaper.h"

namespace tarn::detail {

namespace {

using ObjectStart = TarnJsonStreamWriterStateObjectStart;
using ObjectKey = TarnJsonStreamWriterStateObjectKey;
using ObjectValue = TarnJsonStreamWriterStateObjectValue;
using ArrayStart = TarnJsonStreamWriterStateArrayStart;
using ArrayValue = TarnJsonStreamWriterStateArrayValue;
using State = TarnJsonStreamWriterState;

// Indentation up to this long is one copy of this many bytes; deeper indentation makes room for
// itself.
constexpr size_t shortIndentation = 64;
// Room that one item needs besides the bytes of a long string: its line, an inline key with the
// block stored past it, ": ", then the longest small number with the scratch bytes written past
// it, or an empty container's brackets around a line, and a comma; or a closing line and bracket.
constexpr size_t itemRoom = 256;
static_assert(shortIndentation + 1 + blockSize + 1 + 2 +
                  std::max(sizeof(Decimal::TextBuffer), 2 + shortIndentation) + 1 <=
              itemRoom);

[[gnu::always_inline]] inline char* appendLiteral(char* out, bool truth) {
  // Eight bytes stored at once; the room holds them.
  std::memcpy(out, truth ? "true\0\0\0\0" : "false\0\0\0", 8);
  return out + (truth ? 4 : 5);
}

}  // namespace

template <bool humanReadable>
TreeWalk<humanReadable>::TreeWalk(TarnJsonStreamWriter& writer)
    : _writer(writer),
      _buffer(*writer._accumulator),
      _limit(_buffer.limit()),
      _depth(writer._stateStack.size()),
      _maxDepth(writer.maxDepth()) {}

template <bool humanReadable>
bool TreeWalk<humanReadable>::writeMembers(const Dictionary& dictionary) {
  char* out = members(dictionary, room(_buffer.reserve(0), itemRoom));
  return finish(out, dictionary.empty(),
                dictionary.empty() ? static_cast<const State*>(ObjectStart::sharedInstance())
                                   : ObjectKey::sharedInstance());
}

template <bool humanReadable>
bool TreeWalk<humanReadable>::writeElements(const Array& array) {
  char* out = elements(array, room(_buffer.reserve(0), itemRoom));
  return finish(out, array.empty(),
                array.empty() ? static_cast<const State*>(ArrayStart::sharedInstance())
                              : ArrayValue::sharedInstance());
}

template <bool humanReadable>
bool TreeWalk<humanReadable>::finish(char* out, bool empty, const State* last) {
  if (!out) return false;
  if (!empty) --out;  // the last item's comma
  commit(out);
  _writer.setState(last);
  return true;
}

template <bool humanReadable>
inline char* TreeWalk<humanReadable>::members(const Dictionary& dictionary, char* out) {
  const State* keyState = ObjectStart::sharedInstance();
  for (const Member& member : dictionary) {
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

template <bool humanReadable>
inline char* TreeWalk<humanReadable>::elements(const Array& array, char* out) {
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
template <bool humanReadable>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable>::item(const Value& value, char* out,
                                                                  const State* current) {
  switch (value.kind()) {
    case ValueKind::String: out = string(value, lineStart(out, current)); break;
    case ValueKind::Number:
      if (value.numberKind() == NumberKind::Boolean) {
        out = appendLiteral(lineStart(out, current), value.boolean());
      } else if (char* end = appendPlainNumber(lineStart(out, current), value)) [[likely]] {
        out = end;
      } else {
        out = handOver(value, out, current);
      }
      break;
    case ValueKind::BooleanValue:
      out = appendLiteral(lineStart(out, current), value.isSharedTrue());
      break;
    case ValueKind::TypeValue: TarnJsonStreamWriter::logTypeValue(); [[fallthrough]];
    case ValueKind::Null:
      out = lineStart(out, current);
      std::memcpy(out, "null", 4);
      out += 4;
      break;
    case ValueKind::Dictionary:
    case ValueKind::Array:
      if (_maxDepth == 0 || _depth < _maxDepth) [[likely]]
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
template <bool humanReadable>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable>::lineStart(char* out,
                                                                       const State* current) {
  if constexpr (humanReadable)
    if (current != ObjectValue::sharedInstance()) return whitespace(out, _depth);
  return out;
}

template <bool humanReadable>
char* TreeWalk<humanReadable>::container(const Value& container, char* out, const State* current) {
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

template <bool humanReadable>
inline bool TreeWalk<humanReadable>::isEmpty(const Value& container) noexcept {
  return container.isArray() ? container.array().empty() : container.dictionary().empty();
}

// Many containers are empty: their brackets are written here, without a call. The closing one
// stands on a line of its own in human-readable text.
template <bool humanReadable>
inline char* TreeWalk<humanReadable>::emptyContainer(const Value& container, char* out) {
  bool isArray = container.isArray();
  *out++ = isArray ? '[' : '{';
  if constexpr (humanReadable) out = whitespace(out, _depth);
  *out++ = isArray ? ']' : '}';
  return out;
}

// A String in the handle is read as the handle's 16 bytes; a longer one is copied a block at a
// time. From the first byte that needs an escape on, the writer's own steps (with its cache) go on.
template <bool humanReadable>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable>::string(const Value& string,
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
template <bool humanReadable>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable>::whitespace(char* out, size_t depth) {
  size_t length = 1 + 2 * depth;
  if (length <= shortIndentation) [[likely]] {
    std::memcpy(out, State::indentationLine.data(), shortIndentation);
    return out + length;
  }
  return deepWhitespace(out, 2 * depth);
}

template <bool humanReadable>
char* TreeWalk<humanReadable>::deepWhitespace(char* out, size_t spaces) {
  out = room(out, 1 + spaces + itemRoom);
  *out++ = '\n';
  std::memset(out, ' ', spaces);
  return out + spaces;
}

// The general steps write the value from where they would have started, in state `current`; the
// walk goes on after it.
template <bool humanReadable>
char* TreeWalk<humanReadable>::handOver(const Value& value, char* out, const State* current) {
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

template <bool humanReadable>
[[gnu::always_inline]] inline char* TreeWalk<humanReadable>::room(char* out, size_t length) {
  if (length > size_t(_limit - out)) [[unlikely]]
    return grow(out, length);
  return out;
}

template <bool humanReadable>
char* TreeWalk<humanReadable>::grow(char* out, size_t length) {
  commit(out);
  _buffer.reserve(length);
  return reload();
}

template <bool humanReadable>
char* TreeWalk<humanReadable>::reload() noexcept {
  _limit = _buffer.limit();
  return _buffer.reserve(0);
}

template class TreeWalk<false>;
template class TreeWalk<true>;

}  // namespace tarn::detail
