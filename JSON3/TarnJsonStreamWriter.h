#pragma once
// The streaming JSON writer: one operation per JSON event, each checked against the state
// machine of TarnJsonStreamWriterState, every output fragment handed to a delegate as bytes.
//
//   TarnJsonStreamWriterAccumulator accumulator;
//   TarnJsonStreamWriter writer;
//   writer.setDelegate(&accumulator);
//   writer.setHumanReadable(true);
//   if (!writer.writeValue(document)) report(*writer.error());
//   use(accumulator.data());
//
// A writer writes one top-level value; after it every write fails with "Stream is closed".
// The encoded forms of longer Strings with dense escapes are kept in one cache shared by the whole
// process; the output never depends on whether a String is found there.

#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "JSON3/TarnJsonStreamWriterDelegate.h"
#include "JSON3/TarnJsonStreamWriterState.h"
#include "JSON3/TarnJsonWriterSettings.h"
#include "values/Value.h"

namespace tarn {

class MemoryCache;
namespace detail {
template <bool humanReadable, bool sortKeys>
class TreeWalk;
struct SortedMember;
}  // namespace detail

class TarnJsonStreamWriter final : public TarnJsonWriterSettings {
 public:
  TarnJsonStreamWriter();
  ~TarnJsonStreamWriter();
  TarnJsonStreamWriter(const TarnJsonStreamWriter&) = delete;
  TarnJsonStreamWriter& operator=(const TarnJsonStreamWriter&) = delete;

  // Each returns true on success, or false after setting error.
  bool writeObjectOpen();
  bool writeObjectClose();
  bool writeArrayOpen();
  bool writeArrayClose();
  bool writeNull();
  bool writeBool(bool value);
  // The UTF-8 bytes of a String, quoted and escaped; a key while an object waits for one.
  bool writeString(std::string_view utf8);
  // Requires a Number.
  bool writeNumber(const Value& number);
  // Requires a Dictionary; every key must be a String.
  bool writeObject(const Value& dictionary);
  // Requires an Array.
  bool writeArray(const Value& array);
  // Any Value, by its kind.
  bool writeValue(const Value& value);
  // Whether writeValue would write the whole value, from the state that starts a document: the
  // writes' own tests of kind, key, depth and number, made without writing or logging anything.
  bool writesWhole(const Value& value) const;
  // Passes the bytes on to the delegate; the states write through it.
  void appendBytesLength(const char* bytes, size_t length) {
    if (_accumulator)
      _accumulator->append(bytes, length);
    else if (_delegate)
      _delegate->writerAppendBytesLength(*this, bytes, length);
  }

  // The text of the last failure; none until one occurs.
  const std::optional<std::string>& error() const noexcept { return _error; }
  void setError(std::string_view text) { _error.emplace(text); }
  // Not owned; set before the first write.
  TarnJsonStreamWriterDelegate* delegate() const noexcept { return _delegate; }
  void setDelegate(TarnJsonStreamWriterDelegate* delegate) noexcept;
  const TarnJsonStreamWriterState* state() const noexcept { return _state; }
  void setState(const TarnJsonStreamWriterState* state) noexcept { _state = state; }
  // For each open container, the state that was current when it was opened.
  const std::vector<const TarnJsonStreamWriterState*>& stateStack() const noexcept {
    return _stateStack;
  }

  // The process-wide cache of encoded Strings, or nothing when the platform has no memory cache.
  static MemoryCache* stringCache();

 private:
  bool openContainer(const TarnJsonStreamWriterState* inner, char bracket);
  bool closeContainer(char bracket, bool isArray);
  bool beginItem(bool mayBeKey);
  bool completeItem();
  void appendString(TarnJsonStreamWriterAccumulator& buffer, std::string_view utf8);
  void appendEscapedRest(TarnJsonStreamWriterAccumulator& buffer, size_t start,
                         std::string_view utf8, size_t clean);
  bool copyCachedString(TarnJsonStreamWriterAccumulator& buffer, size_t start,
                        std::string_view utf8);
  bool writeMember(const Member& member);
  // Fails for a key that is no String.
  bool refuseKey(const Value& key);
  // The items of a container just opened, by the general steps.
  bool writeMembers(const Dictionary& dictionary);
  bool writeElements(const Array& array);
  bool writesWhole(const Value& value, size_t openContainers) const;
  [[gnu::always_inline]] bool writesEntry(const Value& entry, size_t openContainers) const;
  // Whether that many open containers are more than maxDepth allows (0: no limit).
  static bool isTooDeep(size_t openContainers, size_t maxDepth) noexcept {
    return maxDepth != 0 && openContainers > maxDepth;
  }
  bool isTooDeep(size_t openContainers) const noexcept {
    return isTooDeep(openContainers, _maxDepth);
  }
  // The error text for a Number that has no JSON text (a real or Decimal that is not finite), or
  // nothing.
  [[gnu::always_inline]] static const char* numberRefusal(const Value& number) noexcept {
    switch (number.numberKind()) {
      case NumberKind::Real:
        return std::isfinite(number.real()) ? nullptr : nonFiniteRealRefusal(number.real());
      case NumberKind::Decimal:
        return number.decimal().isNaN() ? "NaN is not a valid number in JSON" : nullptr;
      default: return nullptr;
    }
  }
  static const char* nonFiniteRealRefusal(double real) noexcept;
  const char* appendNumber(TarnJsonStreamWriterAccumulator& buffer, const Value& number);
  // Writes containers whole, straight into the accumulator (JSON3/impl/TarnJsonStreamWriter.h).
  template <bool humanReadable, bool sortKeys>
  friend class detail::TreeWalk;
  template <typename Write>
  bool walkTree(Write write);
  static void logTypeValue();
  TarnJsonStreamWriterAccumulator& fragmentBuffer();
  void handOverFragment(TarnJsonStreamWriterAccumulator& buffer);
  bool fail(std::string text);

  std::optional<std::string> _error;
  std::vector<const TarnJsonStreamWriterState*> _stateStack;
  const TarnJsonStreamWriterState* _state;
  TarnJsonStreamWriterDelegate* _delegate = nullptr;

  // The delegate when it is an accumulator: fragments are then built in its buffer directly.
  TarnJsonStreamWriterAccumulator* _accumulator = nullptr;
  // Where a fragment is built for any other delegate before it is handed over whole.
  std::unique_ptr<TarnJsonStreamWriterAccumulator> _fragment;
  MemoryCache* _stringCache;
  // Member orders of the objects being written with sortKeys, innermost last
  // (JSON3/detail/MemberOrder.h).
  std::vector<detail::SortedMember> _sortedMembers;
};

// The states' operations on a writer, inline in the writer's steps.

inline bool TarnJsonStreamWriterState::refuse(TarnJsonStreamWriter& writer, const char* error) {
  if (!error) [[likely]]
    return false;
  writer.setError(error);
  return true;
}
inline bool TarnJsonStreamWriterState::isInvalidState(TarnJsonStreamWriter& writer) const {
  return refuse(writer, _invalidStateError);
}
inline void TarnJsonStreamWriterState::appendSeparator(TarnJsonStreamWriter& writer) const {
  if (_separator) writer.appendBytesLength(&_separator, 1);
}
inline bool TarnJsonStreamWriterState::expectingKey(TarnJsonStreamWriter& writer) const {
  return refuse(writer, _expectingKeyError);
}
inline void TarnJsonStreamWriterState::transitionState(TarnJsonStreamWriter& writer) const {
  if (_successor) writer.setState(_successor);
}
inline void TarnJsonStreamWriterState::appendWhitespace(TarnJsonStreamWriter& writer) const {
  if (_spaceOnly) {
    writer.appendBytesLength(" ", 1);
    return;
  }
  size_t spaces = 2 * writer.stateStack().size();
  if (spaces <= maxIndentationFragment) [[likely]]
    writer.appendBytesLength(indentationLine.data(), 1 + spaces);
  else
    appendDeepIndentation(writer, spaces);
}

}  // namespace tarn
