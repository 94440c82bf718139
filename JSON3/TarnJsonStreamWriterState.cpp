#include "JSON3/TarnJsonStreamWriterState.h"

#include <algorithm>
#include <array>

#include "JSON3/TarnJsonStreamWriter.h"

namespace tarn {

namespace {

// A newline and enough spaces for 64 open containers, so that one fragment usually does.
constexpr size_t maxIndentationFragment = 128;
constexpr auto indentationLine = [] {
  std::array<char, 1 + maxIndentationFragment> line{};
  line.fill(' ');
  line[0] = '\n';
  return line;
}();

}  // namespace

// States are constant-initialised and have trivial destructors: each instance exists from its
// first request to the end of the process, and asking for it costs nothing.
const TarnJsonStreamWriterStateStart* TarnJsonStreamWriterStateStart::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateStart instance;
  return &instance;
}

const TarnJsonStreamWriterStateObjectStart*
TarnJsonStreamWriterStateObjectStart::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateObjectStart instance;
  return &instance;
}

const TarnJsonStreamWriterStateObjectKey* TarnJsonStreamWriterStateObjectKey::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateObjectKey instance;
  return &instance;
}

const TarnJsonStreamWriterStateObjectValue*
TarnJsonStreamWriterStateObjectValue::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateObjectValue instance;
  return &instance;
}

const TarnJsonStreamWriterStateArrayStart*
TarnJsonStreamWriterStateArrayStart::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateArrayStart instance;
  return &instance;
}

const TarnJsonStreamWriterStateArrayValue*
TarnJsonStreamWriterStateArrayValue::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateArrayValue instance;
  return &instance;
}

const TarnJsonStreamWriterStateComplete* TarnJsonStreamWriterStateComplete::sharedInstance() noexcept {
  static const TarnJsonStreamWriterStateComplete instance;
  return &instance;
}

bool TarnJsonStreamWriterState::isInvalidState(TarnJsonStreamWriter&) const { return false; }

void TarnJsonStreamWriterState::appendSeparator(TarnJsonStreamWriter&) const {}

bool TarnJsonStreamWriterState::expectingKey(TarnJsonStreamWriter&) const { return false; }

void TarnJsonStreamWriterState::transitionState(TarnJsonStreamWriter&) const {}

void TarnJsonStreamWriterState::appendWhitespace(TarnJsonStreamWriter& writer) const {
  size_t spaces = 2 * writer.stateStack().size();
  size_t chunk = std::min(spaces, maxIndentationFragment);
  writer.appendBytesLength(indentationLine.data(), 1 + chunk);
  for (spaces -= chunk; spaces > 0; spaces -= chunk) {
    chunk = std::min(spaces, maxIndentationFragment);
    writer.appendBytesLength(indentationLine.data() + 1, chunk);
  }
}

// Nothing stands before the top-level value.
void TarnJsonStreamWriterStateStart::appendSeparator(TarnJsonStreamWriter&) const {}

void TarnJsonStreamWriterStateStart::transitionState(TarnJsonStreamWriter& writer) const {
  writer.setState(TarnJsonStreamWriterStateComplete::sharedInstance());
}

bool TarnJsonStreamWriterStateObjectStart::expectingKey(TarnJsonStreamWriter& writer) const {
  writer.setError("JSON object key must be string");
  return true;
}

void TarnJsonStreamWriterStateObjectStart::transitionState(TarnJsonStreamWriter& writer) const {
  writer.setState(TarnJsonStreamWriterStateObjectValue::sharedInstance());
}

void TarnJsonStreamWriterStateObjectKey::appendSeparator(TarnJsonStreamWriter& writer) const {
  writer.appendBytesLength(",", 1);
}

void TarnJsonStreamWriterStateObjectValue::appendSeparator(TarnJsonStreamWriter& writer) const {
  writer.appendBytesLength(":", 1);
}

void TarnJsonStreamWriterStateObjectValue::transitionState(TarnJsonStreamWriter& writer) const {
  writer.setState(TarnJsonStreamWriterStateObjectKey::sharedInstance());
}

void TarnJsonStreamWriterStateObjectValue::appendWhitespace(TarnJsonStreamWriter& writer) const {
  writer.appendBytesLength(" ", 1);
}

void TarnJsonStreamWriterStateArrayStart::transitionState(TarnJsonStreamWriter& writer) const {
  writer.setState(TarnJsonStreamWriterStateArrayValue::sharedInstance());
}

void TarnJsonStreamWriterStateArrayValue::appendSeparator(TarnJsonStreamWriter& writer) const {
  writer.appendBytesLength(",", 1);
}

bool TarnJsonStreamWriterStateComplete::isInvalidState(TarnJsonStreamWriter& writer) const {
  writer.setError("Stream is closed");
  return true;
}

}  // namespace tarn
