#include "JSON3/TarnJsonStreamWriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "JSON3/TarnJsonStreamWriterState.h"
#include "JSON3/detail/MemberOrder.h"
#include "JSON3/detail/StringEscaper.h"
#include "JSON3/impl/TarnJsonStreamWriter.h"
#include "platform/AssertionHandler.h"
#include "platform/ClassRegistry.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"

namespace tarn {

using detail::appendFromEscape;
using detail::appendUpToEscape;
using detail::longestEscape;

namespace {

constexpr std::string_view sourcePath = "JSON3/TarnJsonStreamWriter";
// Room for any formatted integer or "%.17g" real.
constexpr size_t numberBufferSize = 128;

MemoryCache* initializeClass() {
  constexpr const char* method = "+[TarnJsonStreamWriter initialize]";
  if (!ClassRegistry::classExists("NSCache")) {
    systemLog("%s NSCache not supported", method);
    return nullptr;
  }
  systemLog("%s NSCache supported", method);
  return new MemoryCache();
}

void requireParameter(bool satisfied, std::string_view method, const void* writer, int line,
                      std::string_view condition) {
  if (!satisfied) [[unlikely]]
    AssertionHandler::handleFailure(method, writer, sourcePath, line,
                                    "Invalid parameter not satisfying: %s", condition);
}

// The strings whose encoded form the cache keeps: at least this long, and with at least one
// byte in eight that needs an escape from the first one on. A lookup hashes, compares and copies
// the whole string; escaping it anew costs less unless escapes break up its copy often.
constexpr size_t minimumCachedLength = 64;
constexpr int minimumCachedEscapes = 8;

}  // namespace

// Written for every null the reader made: formatted once, not per value.
void TarnJsonStreamWriter::logTypeValue() {
  static const std::string typeValueLine = formatLogMessage(
      "-[TarnJsonStreamWriter writeValue:] Type value passed, written as null", {});
  systemLogMessage(typeValueLine);
}

MemoryCache* TarnJsonStreamWriter::stringCache() {
  static MemoryCache* const cache = initializeClass();
  return cache;
}

TarnJsonStreamWriter::TarnJsonStreamWriter()
    : _state(TarnJsonStreamWriterStateStart::sharedInstance()), _stringCache(stringCache()) {
  _stateStack.reserve(_maxDepth);
}

TarnJsonStreamWriter::~TarnJsonStreamWriter() = default;

void TarnJsonStreamWriter::setDelegate(TarnJsonStreamWriterDelegate* delegate) noexcept {
  _delegate = delegate;
  _accumulator = dynamic_cast<TarnJsonStreamWriterAccumulator*>(delegate);
}

TarnJsonStreamWriterAccumulator& TarnJsonStreamWriter::fragmentBuffer() {
  if (_accumulator) return *_accumulator;
  if (!_fragment) _fragment = std::make_unique<TarnJsonStreamWriterAccumulator>();
  return *_fragment;
}

void TarnJsonStreamWriter::handOverFragment(TarnJsonStreamWriterAccumulator& buffer) {
  if (&buffer == _accumulator) return;
  appendBytesLength(buffer.data().data(), buffer.size());
  buffer.clear();
}

bool TarnJsonStreamWriter::fail(std::string text) {
  _error = std::move(text);
  return false;
}

[[gnu::always_inline]] inline bool TarnJsonStreamWriter::openContainer(
    const TarnJsonStreamWriterState* inner, char bracket) {
  if (_state->isInvalidState(*this) || _state->expectingKey(*this)) return false;
  _state->appendSeparator(*this);
  // A top-level container starts with its bracket.
  if (_humanReadable && !_stateStack.empty()) _state->appendWhitespace(*this);
  _stateStack.push_back(_state);
  _state = inner;
  if (isTooDeep(_stateStack.size())) return fail("Nested too deep");
  appendBytesLength(&bracket, 1);
  return true;
}

[[gnu::always_inline]] inline bool TarnJsonStreamWriter::closeContainer(char bracket,
                                                                        bool isArray) {
  if (_state->isInvalidState(*this)) return false;
  if (isArray && _state->expectingKey(*this)) return false;
  if (_stateStack.empty()) return fail("No container is open");
  const TarnJsonStreamWriterState* inner = _state;
  _state = _stateStack.back();
  _stateStack.pop_back();
  // The stack has shrunk already, so the bracket is indented like its container's first line.
  if (_humanReadable) inner->appendWhitespace(*this);
  appendBytesLength(&bracket, 1);
  _state->transitionState(*this);
  return true;
}

bool TarnJsonStreamWriter::writeObjectOpen() {
  return openContainer(TarnJsonStreamWriterStateObjectStart::sharedInstance(), '{');
}

bool TarnJsonStreamWriter::writeObjectClose() { return closeContainer('}', false); }

bool TarnJsonStreamWriter::writeArrayOpen() {
  return openContainer(TarnJsonStreamWriterStateArrayStart::sharedInstance(), '[');
}

bool TarnJsonStreamWriter::writeArrayClose() { return closeContainer(']', true); }

// A String may stand where a key is expected: the state machine alone tells keys from values.
[[gnu::always_inline]] inline bool TarnJsonStreamWriter::beginItem(bool mayBeKey) {
  if (_state->isInvalidState(*this)) return false;
  if (!mayBeKey && _state->expectingKey(*this)) return false;
  _state->appendSeparator(*this);
  if (_humanReadable) _state->appendWhitespace(*this);
  return true;
}

[[gnu::always_inline]] inline bool TarnJsonStreamWriter::completeItem() {
  _state->transitionState(*this);
  return true;
}

bool TarnJsonStreamWriter::writeNull() {
  if (!beginItem(false)) return false;
  appendBytesLength("null", 4);
  return completeItem();
}

bool TarnJsonStreamWriter::writeBool(bool value) {
  if (!beginItem(false)) return false;
  if (value)
    appendBytesLength("true", 4);
  else
    appendBytesLength("false", 5);
  return completeItem();
}

bool TarnJsonStreamWriter::writeString(std::string_view utf8) {
  if (!beginItem(true)) return false;
  TarnJsonStreamWriterAccumulator& buffer = fragmentBuffer();
  appendString(buffer, utf8);
  handOverFragment(buffer);
  return completeItem();
}

// A string that needs no escape is copied as it is scanned, which costs less than a lookup; so is
// a short one, or one with few escapes. Only the encoded form of a longer string with dense escapes
// is worth keeping in the cache, and the cache may drop any entry at any time: what is written
// never depends on it. The copy is inline in each walk; the rest, rarer, is not.
[[gnu::always_inline]] inline void TarnJsonStreamWriter::appendString(
    TarnJsonStreamWriterAccumulator& buffer, std::string_view utf8) {
  size_t start = buffer.size();
  size_t clean = appendUpToEscape(buffer, utf8);
  if (clean != utf8.size()) appendEscapedRest(buffer, start, utf8, clean);
}

// The string from its first escape on, `start` being where its encoded form begins.
void TarnJsonStreamWriter::appendEscapedRest(TarnJsonStreamWriterAccumulator& buffer, size_t start,
                                             std::string_view utf8, size_t clean) {
  bool cacheable = _stringCache && utf8.size() >= minimumCachedLength &&
                   detail::hasEscapesAtLeast(utf8.substr(clean), minimumCachedEscapes);
  if (cacheable && copyCachedString(buffer, start, utf8)) return;
  appendFromEscape(buffer, utf8.substr(clean));
  if (cacheable) _stringCache->setObject(utf8, buffer.data().substr(start));
}

// On a hit, the encoded string from `start` on in place of what the buffer held there.
bool TarnJsonStreamWriter::copyCachedString(TarnJsonStreamWriterAccumulator& buffer, size_t start,
                                            std::string_view utf8) {
  buffer.commit(buffer.data().data() + start);
  // Room for the string with a few escapes; a larger encoded form is looked up again.
  size_t room = utf8.size() + 2 + 8 * longestEscape;
  char* out = buffer.reserve(room);
  size_t cached = _stringCache->copyObject(utf8, out, room);
  if (cached > room && cached != MemoryCache::notFound) {
    out = buffer.reserve(cached);
    if (_stringCache->copyObject(utf8, out, cached) != cached) cached = MemoryCache::notFound;
  }
  if (cached == MemoryCache::notFound) {
    // The lookup may have written over the clean run: it is copied again.
    appendUpToEscape(buffer, utf8);
    return false;
  }
  buffer.commit(out + cached);
  return true;
}

bool TarnJsonStreamWriter::writeNumber(const Value& number) {
  requireParameter(number.isNumber(), "-[TarnJsonStreamWriter writeNumber:]", this, __LINE__,
                   "number is a Number");
  if (number.numberKind() == NumberKind::Boolean) return writeBool(number.boolean());
  if (!beginItem(false)) return false;
  TarnJsonStreamWriterAccumulator& buffer = fragmentBuffer();
  if (const char* error = appendNumber(buffer, number)) return fail(error);
  handOverFragment(buffer);
  return completeItem();
}

// The text of a Number other than a Boolean, or nothing written and the error text.
[[gnu::always_inline]] inline const char* TarnJsonStreamWriter::appendNumber(
    TarnJsonStreamWriterAccumulator& buffer, const Value& number) {
  // Formatted in place, in the fixed buffer's room.
  char* text = buffer.reserve(numberBufferSize);
  static_assert(numberBufferSize >= sizeof(Decimal::TextBuffer));
  if (char* end = detail::appendPlainNumber(text, number)) {
    buffer.commit(end);
    return nullptr;
  }
  if (const char* refusal = numberRefusal(number)) return refusal;
  if (number.numberKind() == NumberKind::Real) {
    buffer.commit(detail::appendFiniteReal(text, number.real()));
    return nullptr;
  }
  Decimal::TextBuffer unused;
  std::string_view kept = number.decimal().text(unused);  // a large Decimal's own text
  buffer.append(kept.data(), kept.size());
  return nullptr;
}

const char* TarnJsonStreamWriter::nonFiniteRealRefusal(double real) noexcept {
  if (std::isnan(real)) return "NaN is not a valid number in JSON";
  return real > 0 ? "+Infinity is not a valid number in JSON"
                  : "-Infinity is not a valid number in JSON";
}

bool TarnJsonStreamWriter::refuseKey(const Value& key) {
  return fail("JSON object key must be string: " + key.description());
}

[[gnu::always_inline]] inline bool TarnJsonStreamWriter::writeMember(const Member& member) {
  if (!member.key.isString()) return refuseKey(member.key);
  return writeString(member.key.string()) && writeValue(member.value);
}

bool TarnJsonStreamWriter::writeMembers(const Dictionary& dictionary) {
  auto writeInOrder = [this](const auto& order) {
    for (const Member& member : order)
      if (!writeMember(member)) return false;
    return true;
  };
  return _sortKeys ? writeInOrder(detail::MemberOrder<true>(dictionary, _sortedMembers))
                   : writeInOrder(detail::MemberOrder<false>(dictionary, _sortedMembers));
}

bool TarnJsonStreamWriter::writeElements(const Array& array) {
  for (const Value& element : array)
    if (!writeValue(element)) return false;
  return true;
}

// The walk for this writer's layout and member order, given to `write`.
template <typename Write>
bool TarnJsonStreamWriter::walkTree(Write write) {
  if (_humanReadable)
    return _sortKeys ? write(detail::TreeWalk<true, true>(*this))
                     : write(detail::TreeWalk<true, false>(*this));
  return _sortKeys ? write(detail::TreeWalk<false, true>(*this))
                   : write(detail::TreeWalk<false, false>(*this));
}

// An accumulator's containers are written whole by the tree walk; any other delegate's by the
// general steps.
bool TarnJsonStreamWriter::writeObject(const Value& dictionary) {
  requireParameter(dictionary.isDictionary(), "-[TarnJsonStreamWriter writeObject:]", this,
                   __LINE__, "dictionary is a Dictionary");
  // The steps of writeObjectOpen and writeObjectClose, inline in the walk of the tree.
  if (!openContainer(TarnJsonStreamWriterStateObjectStart::sharedInstance(), '{')) return false;
  const Dictionary& members = dictionary.dictionary();
  bool written = _accumulator
                     ? walkTree([&members](auto&& walk) { return walk.writeMembers(members); })
                     : writeMembers(members);
  return written && closeContainer('}', false);
}

bool TarnJsonStreamWriter::writeArray(const Value& array) {
  requireParameter(array.isArray(), "-[TarnJsonStreamWriter writeArray:]", this, __LINE__,
                   "array is an Array");
  if (!openContainer(TarnJsonStreamWriterStateArrayStart::sharedInstance(), '[')) return false;
  const Array& elements = array.array();
  bool written = _accumulator
                     ? walkTree([&elements](auto&& walk) { return walk.writeElements(elements); })
                     : writeElements(elements);
  return written && closeContainer(']', true);
}

bool TarnJsonStreamWriter::writeValue(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Dictionary: return writeObject(value);
    case ValueKind::Array: return writeArray(value);
    case ValueKind::String: return writeString(value.string());
    case ValueKind::Number: return writeNumber(value);
    case ValueKind::Null: return writeNull();
    case ValueKind::BooleanValue: return writeBool(value.isSharedTrue());
    case ValueKind::TypeValue: logTypeValue(); return writeNull();
    case ValueKind::Other: break;
  }
  if (std::optional<Value> proxy = value.other().proxyForJson()) return writeValue(*proxy);
  return fail("JSON serialisation not supported for " + value.className());
}

bool TarnJsonStreamWriter::writesWhole(const Value& value) const { return writesWhole(value, 0); }

// Inline in the loops over a container's entries: most entries need no more than their kind.
[[gnu::always_inline]] inline bool TarnJsonStreamWriter::writesEntry(const Value& entry,
                                                                     size_t openContainers) const {
  switch (entry.kind()) {
    case ValueKind::Dictionary:
    case ValueKind::Array:
    case ValueKind::Other: return writesWhole(entry, openContainers);
    case ValueKind::Number: return !numberRefusal(entry);
    default: return true;
  }
}

// The kinds as writeValue takes them; every String, Null, BooleanValue and TypeValue is written.
bool TarnJsonStreamWriter::writesWhole(const Value& value, size_t openContainers) const {
  switch (value.kind()) {
    case ValueKind::Dictionary:
      if (isTooDeep(openContainers + 1)) return false;
      for (const Member& member : value.dictionary())
        if (!member.key.isString() || !writesEntry(member.value, openContainers + 1)) return false;
      return true;
    case ValueKind::Array:
      if (isTooDeep(openContainers + 1)) return false;
      for (const Value& element : value.array())
        if (!writesEntry(element, openContainers + 1)) return false;
      return true;
    case ValueKind::Other: {
      std::optional<Value> proxy = value.other().proxyForJson();
      return proxy && writesWhole(*proxy, openContainers);
    }
    default: return writesEntry(value, openContainers);
  }
}

// Deeper than one fragment of indentation reaches: the line in pieces.
void TarnJsonStreamWriterState::appendDeepIndentation(TarnJsonStreamWriter& writer, size_t spaces) {
  size_t chunk = maxIndentationFragment;
  writer.appendBytesLength(indentationLine.data(), 1 + chunk);
  for (spaces -= chunk; spaces > 0; spaces -= chunk) {
    chunk = std::min(spaces, maxIndentationFragment);
    writer.appendBytesLength(indentationLine.data() + 1, chunk);
  }
}

}  // namespace tarn
