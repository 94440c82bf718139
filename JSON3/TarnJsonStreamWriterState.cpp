#include "JSON3/TarnJsonStreamWriterState.h"

#include <algorithm>

namespace tarn {

namespace {

using Start = TarnJsonStreamWriterStateStart;
using ObjectStart = TarnJsonStreamWriterStateObjectStart;
using ObjectKey = TarnJsonStreamWriterStateObjectKey;
using ObjectValue = TarnJsonStreamWriterStateObjectValue;
using ArrayStart = TarnJsonStreamWriterStateArrayStart;
using ArrayValue = TarnJsonStreamWriterStateArrayValue;
using Complete = TarnJsonStreamWriterStateComplete;

}  // namespace

// Nothing stands before the top-level value, and after it the stream is complete.
constexpr Start::TarnJsonStreamWriterStateStart()
    : TarnJsonStreamWriterState({.successor = Complete::sharedInstance()}) {}

constexpr ObjectStart::TarnJsonStreamWriterStateObjectStart(char separator)
    : TarnJsonStreamWriterState({.separator = separator,
                                 .expectingKeyError = "JSON object key must be string",
                                 .successor = ObjectValue::sharedInstance()}) {}

constexpr ObjectKey::TarnJsonStreamWriterStateObjectKey()
    : TarnJsonStreamWriterStateObjectStart(',') {}

constexpr ObjectValue::TarnJsonStreamWriterStateObjectValue()
    : TarnJsonStreamWriterState(
          {.separator = ':', .successor = ObjectKey::sharedInstance(), .spaceOnly = true}) {}

constexpr ArrayStart::TarnJsonStreamWriterStateArrayStart()
    : TarnJsonStreamWriterState({.successor = ArrayValue::sharedInstance()}) {}

constexpr ArrayValue::TarnJsonStreamWriterStateArrayValue()
    : TarnJsonStreamWriterState({.separator = ','}) {}

constexpr Complete::TarnJsonStreamWriterStateComplete()
    : TarnJsonStreamWriterState({.invalidStateError = "Stream is closed"}) {}

// Constant-initialised, with trivial destructors: each instance exists for the whole process,
// and asking for it costs nothing.
constinit const Start Start::instance;
constinit const ObjectStart ObjectStart::instance;
constinit const ObjectKey ObjectKey::instance;
constinit const ObjectValue ObjectValue::instance;
constinit const ArrayStart ArrayStart::instance;
constinit const ArrayValue ArrayValue::instance;
constinit const Complete Complete::instance;

void TarnJsonStreamWriterState::appendDeepIndentation(TarnJsonStreamWriter& writer, size_t spaces) {
  size_t chunk = maxIndentationFragment;
  writer.appendBytesLength(indentationLine.data(), 1 + chunk);
  for (spaces -= chunk; spaces > 0; spaces -= chunk) {
    chunk = std::min(spaces, maxIndentationFragment);
    writer.appendBytesLength(indentationLine.data() + 1, chunk);
  }
}

}  // namespace tarn
