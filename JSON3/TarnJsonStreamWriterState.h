#pragma once
// The states of the stream writer's machine: one class per state, each with one shared instance
// that holds no data of any writer, so one instance serves every writer. The writer keeps the
// current state.
//
//   const TarnJsonStreamWriterState* state = TarnJsonStreamWriterStateArrayValue::sharedInstance();
//   if (state->isInvalidState(writer) || state->expectingKey(writer)) return false;
//   state->appendSeparator(writer);       // "," before the next element
//   state->transitionState(writer);       // an array stays ArrayValue
//
// What sets a state apart (whether it refuses all output or anything but a key, with which error
// text, its separator, its whitespace and the state that follows an item) is fixed when the
// program is built and held by its one instance, so that the writer runs these operations inline
// instead of making a virtual call for each. The base class gives the defaults (allows everything,
// no separator, a line break and indentation, no move); each state's instance gives what differs.
// ObjectKey is an ObjectStart with a separator. The base itself is never a current state.

#include <array>
#include <cstddef>

#include "JSON3/TarnJsonSharedState.h"

namespace tarn {

class TarnJsonStreamWriter;

class TarnJsonStreamWriterState {
 public:
  TarnJsonStreamWriterState(const TarnJsonStreamWriterState&) = delete;
  TarnJsonStreamWriterState& operator=(const TarnJsonStreamWriterState&) = delete;

  // The base is no state of its own.
  static const TarnJsonStreamWriterState* sharedInstance() noexcept { return nullptr; }

  // A newline and enough spaces for 64 open containers: one fragment serves all but deeper ones.
  static constexpr size_t maxIndentationFragment = 128;
  static constexpr std::array<char, 1 + maxIndentationFragment> indentationLine = [] {
    std::array<char, 1 + maxIndentationFragment> line{};
    line.fill(' ');
    line[0] = '\n';
    return line;
  }();

  // The operations on a writer, inline with the writer's own steps (TarnJsonStreamWriter.h,
  // which a caller of them includes for the writer anyway).
  // True when no more output is allowed; the writer's error is set first.
  inline bool isInvalidState(TarnJsonStreamWriter& writer) const;
  // Writes what stands before the next item.
  inline void appendSeparator(TarnJsonStreamWriter& writer) const;
  // True when only a key may come now; the writer's error is set first.
  inline bool expectingKey(TarnJsonStreamWriter& writer) const;
  // Moves the writer on after an item is complete.
  inline void transitionState(TarnJsonStreamWriter& writer) const;
  // The human-readable line break and indentation before the next item.
  inline void appendWhitespace(TarnJsonStreamWriter& writer) const;

 protected:
  struct Answers {
    const char* invalidStateError = nullptr;  // refuses all output, with this error
    char separator = 0;                       // 0: none
    const char* expectingKeyError = nullptr;  // refuses anything but a key, with this error
    const TarnJsonStreamWriterState* successor = nullptr;  // none: stays
    bool spaceOnly = false;  // whitespace is one space instead of a line break and indentation
  };
  constexpr explicit TarnJsonStreamWriterState(const Answers& answers)
      : _invalidStateError(answers.invalidStateError),
        _expectingKeyError(answers.expectingKeyError),
        _successor(answers.successor),
        _separator(answers.separator),
        _spaceOnly(answers.spaceOnly) {}
  // Shared instances live for the whole process; nothing ever destroys one.
  ~TarnJsonStreamWriterState() = default;

 private:
  static inline bool refuse(TarnJsonStreamWriter& writer, const char* error);
  static void appendDeepIndentation(TarnJsonStreamWriter& writer, size_t spaces);

  const char* _invalidStateError;
  const char* _expectingKeyError;
  const TarnJsonStreamWriterState* _successor;
  char _separator;
  bool _spaceOnly;
};

// Nothing written yet.
class TarnJsonStreamWriterStateStart final
    : public TarnJsonSharedState<TarnJsonStreamWriterStateStart, TarnJsonStreamWriterState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// An object is open and has no member yet.
class TarnJsonStreamWriterStateObjectStart
    : public TarnJsonSharedState<TarnJsonStreamWriterStateObjectStart, TarnJsonStreamWriterState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// An object is open, has a member and waits for the next key.
class TarnJsonStreamWriterStateObjectKey final
    : public TarnJsonSharedState<TarnJsonStreamWriterStateObjectKey,
                                 TarnJsonStreamWriterStateObjectStart> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// A key is written; its value comes next.
class TarnJsonStreamWriterStateObjectValue final
    : public TarnJsonSharedState<TarnJsonStreamWriterStateObjectValue, TarnJsonStreamWriterState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// An array is open and has no element yet.
class TarnJsonStreamWriterStateArrayStart final
    : public TarnJsonSharedState<TarnJsonStreamWriterStateArrayStart, TarnJsonStreamWriterState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// An array is open and has at least one element.
class TarnJsonStreamWriterStateArrayValue final
    : public TarnJsonSharedState<TarnJsonStreamWriterStateArrayValue, TarnJsonStreamWriterState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// The one top-level value is finished.
class TarnJsonStreamWriterStateComplete final
    : public TarnJsonSharedState<TarnJsonStreamWriterStateComplete, TarnJsonStreamWriterState> {
  using TarnJsonSharedState::TarnJsonSharedState;
};

// The instances, defined with their answers in TarnJsonStreamWriterState.cpp.
template <>
const TarnJsonStreamWriterStateStart
    TarnJsonSharedState<TarnJsonStreamWriterStateStart, TarnJsonStreamWriterState>::instance;
template <>
const TarnJsonStreamWriterStateObjectStart
    TarnJsonSharedState<TarnJsonStreamWriterStateObjectStart, TarnJsonStreamWriterState>::instance;
template <>
const TarnJsonStreamWriterStateObjectKey TarnJsonSharedState<
    TarnJsonStreamWriterStateObjectKey, TarnJsonStreamWriterStateObjectStart>::instance;
template <>
const TarnJsonStreamWriterStateObjectValue
    TarnJsonSharedState<TarnJsonStreamWriterStateObjectValue, TarnJsonStreamWriterState>::instance;
template <>
const TarnJsonStreamWriterStateArrayStart
    TarnJsonSharedState<TarnJsonStreamWriterStateArrayStart, TarnJsonStreamWriterState>::instance;
template <>
const TarnJsonStreamWriterStateArrayValue
    TarnJsonSharedState<TarnJsonStreamWriterStateArrayValue, TarnJsonStreamWriterState>::instance;
template <>
const TarnJsonStreamWriterStateComplete
    TarnJsonSharedState<TarnJsonStreamWriterStateComplete, TarnJsonStreamWriterState>::instance;

}  // namespace tarn
