#include "JSON3/TarnJsonStreamWriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "JSON3/TarnJsonStreamWriterState.h"
#include "platform/AssertionHandler.h"
#include "platform/ClassRegistry.h"
#include "platform/MemoryCache.h"
#include "platform/SystemLog.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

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

// A byte needs an escape when it is a quote, a backslash or a control byte. Bytes count as
// signed, so only 0x00 to 0x1F are control bytes: the bytes of multi-byte UTF-8 sequences (0x80
// and up) always pass unchanged, as do "/" and 0x7F.
constexpr size_t blockSize = 16;
#if defined(__SSE2__)
struct Block {
  __m128i bytes;

  static Block load(const char* from) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))};
  }
  // The first `length` (below 16) bytes, from loads that stay inside them and that overlap where
  // needed; the other bytes of the block are undefined.
  static Block loadPartial(const char* from, size_t length) {
    uint64_t low = 0, high = 0;
    if (length >= 8) {
      low = loadWord<uint64_t>(from);
      if (length > 8) high = loadWord<uint64_t>(from + length - 8) >> (8 * (16 - length));
    } else if (length >= 4) {
      uint64_t last = uint64_t(loadWord<uint32_t>(from + length - 4)) >> (8 * (8 - length));
      low = loadWord<uint32_t>(from) | last << 32;
    } else if (length > 0) {
      low = uint8_t(from[0]) | uint64_t(uint8_t(from[length / 2])) << 8 |
            uint64_t(uint8_t(from[length - 1])) << 16;
    }
    return {_mm_set_epi64x(int64_t(high), int64_t(low))};
  }
  void store(char* to) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes); }
  unsigned escapeMask() const {
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
  }

 private:
  template <typename Word>
  static Word loadWord(const char* from) {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
  }
};
#else
struct Block {
  char bytes[blockSize];

  static Block load(const char* from) { return loadPartial(from, blockSize); }
  static Block loadPartial(const char* from, size_t length) {
    Block block;
    std::memset(block.bytes, ' ', blockSize);
    std::memcpy(block.bytes, from, length);
    return block;
  }
  void store(char* to) const { std::memcpy(to, bytes, blockSize); }
  unsigned escapeMask() const {
    unsigned mask = 0;
    for (size_t at = 0; at < blockSize; ++at)
      if (uint8_t(bytes[at]) < 0x20 || bytes[at] == '"' || bytes[at] == '\\') mask |= 1u << at;
    return mask;
  }
};
#endif

constexpr size_t longestEscape = 6;
// The shortest string whose encoded form the cache keeps.
constexpr size_t minimumCachedLength = 32;

char* appendEscape(char* out, char byte) {
  static constexpr char shortForms[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};
  static constexpr char hexDigits[] = "0123456789abcdef";
  *out++ = '\\';
  if (byte == '"' || byte == '\\') {
    *out++ = byte;
  } else if (char shortForm = shortForms[uint8_t(byte)]) {
    *out++ = shortForm;
  } else {
    std::memcpy(out, "u00", 3);
    out[3] = hexDigits[uint8_t(byte) >> 4];
    out[4] = hexDigits[uint8_t(byte) & 0xF];
    out += 5;
  }
  return out;
}

// Copies the bytes from `at` on to `out` up to the first that needs an escape, or to `end`, a
// block of 16 at a time: each block is stored whole while it is scanned, and what lies past an
// escape or past the end is room, written over next. Gives the place where the copy stopped and
// moves `out` past the copy. The room holds what is left and one block.
[[gnu::always_inline]] inline const char* copyUpToEscape(const char* at, const char* end,
                                                         char*& out) {
  for (;;) {
    size_t left = size_t(end - at);
    bool whole = left >= blockSize;
    Block block = whole ? Block::load(at) : Block::loadPartial(at, left);
    block.store(out);
    unsigned mask = block.escapeMask();
    if (!whole) mask &= (1u << left) - 1;
    size_t clean = mask ? size_t(std::countr_zero(mask)) : whole ? blockSize : left;
    at += clean;
    out += clean;
    if (mask || at == end) return at;
  }
}

// The opening quote and the bytes up to the first that needs an escape; when none does, the whole
// string and its closing quote. Gives how many bytes of the string were written.
[[gnu::always_inline]] inline size_t appendUpToEscape(TarnJsonStreamWriterAccumulator& buffer,
                                                      std::string_view utf8) {
  const char* end = utf8.data() + utf8.size();
  char* out = buffer.reserve(utf8.size() + 2 + blockSize);
  *out++ = '"';
  const char* stop = copyUpToEscape(utf8.data(), end, out);
  if (stop == end) *out++ = '"';
  buffer.commit(out);
  return size_t(stop - utf8.data());
}

// The rest of a string from a byte that needs an escape, escaped, and the closing quote.
void appendFromEscape(TarnJsonStreamWriterAccumulator& buffer, std::string_view rest) {
  const char* at = rest.data();
  const char* end = at + rest.size();
  char* out;
  do {
    // The room holds what is left, the longest escape, the closing quote and one block.
    out = buffer.reserve(size_t(end - at) + longestEscape + 1 + blockSize);
    out = appendEscape(out, *at++);
    at = copyUpToEscape(at, end, out);
    buffer.commit(out);
  } while (at != end);
  *out++ = '"';
  buffer.commit(out);
}

// Strings first, in the order of their UTF-8 bytes (that is, of their code points); keys of
// other kinds after them in the Dictionary's order, so that the first of them is the one reported.
bool keyPrecedes(const Member* members, uint32_t left, uint32_t right) {
  const Value& a = members[left].key;
  const Value& b = members[right].key;
  if (a.isString() && b.isString()) return a.string() < b.string();
  if (a.isString() != b.isString()) return a.isString();
  return left < right;
}

}  // namespace

MemoryCache* TarnJsonStreamWriter::stringCache() {
  static MemoryCache* const cache = initializeClass();
  return cache;
}

TarnJsonStreamWriter::TarnJsonStreamWriter()
    : state_(TarnJsonStreamWriterStateStart::sharedInstance()), stringCache_(stringCache()) {
  stateStack_.reserve(maxDepth_);
}

TarnJsonStreamWriter::~TarnJsonStreamWriter() = default;

void TarnJsonStreamWriter::setDelegate(TarnJsonStreamWriterDelegate* delegate) noexcept {
  delegate_ = delegate;
  accumulator_ = dynamic_cast<TarnJsonStreamWriterAccumulator*>(delegate);
}

TarnJsonStreamWriterAccumulator& TarnJsonStreamWriter::fragmentBuffer() {
  if (accumulator_) return *accumulator_;
  if (!fragment_) fragment_ = std::make_unique<TarnJsonStreamWriterAccumulator>();
  return *fragment_;
}

void TarnJsonStreamWriter::handOverFragment(TarnJsonStreamWriterAccumulator& buffer) {
  if (&buffer == accumulator_) return;
  appendBytesLength(buffer.data().data(), buffer.size());
  buffer.clear();
}

bool TarnJsonStreamWriter::fail(std::string text) {
  error_ = std::move(text);
  return false;
}

bool TarnJsonStreamWriter::openContainer(const TarnJsonStreamWriterState* inner, char bracket) {
  if (state_->isInvalidState(*this) || state_->expectingKey(*this)) return false;
  state_->appendSeparator(*this);
  // A top-level container starts with its bracket.
  if (humanReadable_ && !stateStack_.empty()) state_->appendWhitespace(*this);
  stateStack_.push_back(state_);
  state_ = inner;
  if (maxDepth_ != 0 && stateStack_.size() > maxDepth_) return fail("Nested too deep");
  appendBytesLength(&bracket, 1);
  return true;
}

bool TarnJsonStreamWriter::closeContainer(char bracket, bool isArray) {
  if (state_->isInvalidState(*this)) return false;
  if (isArray && state_->expectingKey(*this)) return false;
  if (stateStack_.empty()) return fail("No container is open");
  const TarnJsonStreamWriterState* inner = state_;
  state_ = stateStack_.back();
  stateStack_.pop_back();
  // The stack has shrunk already, so the bracket is indented like its container's first line.
  if (humanReadable_) inner->appendWhitespace(*this);
  appendBytesLength(&bracket, 1);
  state_->transitionState(*this);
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
  if (state_->isInvalidState(*this)) return false;
  if (!mayBeKey && state_->expectingKey(*this)) return false;
  state_->appendSeparator(*this);
  if (humanReadable_) state_->appendWhitespace(*this);
  return true;
}

[[gnu::always_inline]] inline bool TarnJsonStreamWriter::completeItem() {
  state_->transitionState(*this);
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
// a short one. Only the encoded form of a longer string with escapes is worth keeping in the cache,
// and the cache may drop any entry at any time: what is written never depends on it.
void TarnJsonStreamWriter::appendString(TarnJsonStreamWriterAccumulator& buffer,
                                        std::string_view utf8) {
  size_t start = buffer.size();
  size_t clean = appendUpToEscape(buffer, utf8);
  if (clean == utf8.size()) return;
  bool cacheable = stringCache_ && utf8.size() >= minimumCachedLength;
  if (cacheable && copyCachedString(buffer, start, utf8)) return;
  appendFromEscape(buffer, utf8.substr(clean));
  if (cacheable) stringCache_->setObject(utf8, buffer.data().substr(start));
}

// On a hit, the encoded string from `start` on in place of what the buffer held there.
bool TarnJsonStreamWriter::copyCachedString(TarnJsonStreamWriterAccumulator& buffer, size_t start,
                                            std::string_view utf8) {
  buffer.commit(buffer.data().data() + start);
  // Room for the string with a few escapes; a larger encoded form is looked up again.
  size_t room = utf8.size() + 2 + 8 * longestEscape;
  char* out = buffer.reserve(room);
  size_t cached = stringCache_->copyObject(utf8, out, room);
  if (cached > room && cached != MemoryCache::notFound) {
    out = buffer.reserve(cached);
    if (stringCache_->copyObject(utf8, out, cached) != cached) cached = MemoryCache::notFound;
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
  NumberKind kind = number.numberKind();
  if (kind == NumberKind::Boolean) return writeBool(number.boolean());
  if (!beginItem(false)) return false;

  // Formatted in place, in the fixed buffer's room.
  TarnJsonStreamWriterAccumulator& buffer = fragmentBuffer();
  char* text = buffer.reserve(numberBufferSize);
  switch (kind) {
    case NumberKind::SignedInteger: {
      // The same text as printf's "%lld" and "%llu".
      int64_t integer = number.signedInteger();
      if (integer < 0) *text++ = '-';
      buffer.commit(
          Decimal::appendDigits(text, integer < 0 ? 0 - uint64_t(integer) : uint64_t(integer)));
      break;
    }
    case NumberKind::UnsignedInteger:
      buffer.commit(Decimal::appendDigits(text, number.unsignedInteger()));
      break;
    case NumberKind::Real: {
      double real = number.real();
      if (std::isinf(real))
        return fail(real > 0 ? "+Infinity is not a valid number in JSON"
                             : "-Infinity is not a valid number in JSON");
      if (std::isnan(real)) return fail("NaN is not a valid number in JSON");
      // The same text as printf's "%.17g" in the C locale, whatever the process locale is.
      buffer.commit(
          std::to_chars(text, text + numberBufferSize, real, std::chars_format::general, 17).ptr);
      break;
    }
    case NumberKind::Decimal: {
      Decimal decimal = number.decimal();
      if (decimal.isNaN()) return fail("NaN is not a valid number in JSON");
      Decimal::TextBuffer decimalText;
      std::string_view digits = decimal.text(decimalText);
      if (digits.data() == decimalText.data()) {
        // The whole buffer in one fixed-size copy; what follows the text is left over.
        std::memcpy(text, decimalText.data(), decimalText.size());
        buffer.commit(text + digits.size());
      } else {
        buffer.append(digits.data(), digits.size());  // a large Decimal's own text
      }
      break;
    }
    case NumberKind::Boolean: break;
  }
  handOverFragment(buffer);
  return completeItem();
}

bool TarnJsonStreamWriter::writeMember(const Member& member) {
  if (!member.key.isString())
    return fail("JSON object key must be string: " + member.key.description());
  return writeString(member.key.string()) && writeValue(member.value);
}

bool TarnJsonStreamWriter::writeSortedMembers(const Dictionary& dictionary) {
  // One vector serves every nesting level: each object sorts its own segment at the end.
  size_t first = sortedMembers_.size();
  for (uint32_t index = 0; index < dictionary.size(); ++index) sortedMembers_.push_back(index);
  const Member* members = dictionary.begin();
  std::sort(sortedMembers_.begin() + std::ptrdiff_t(first), sortedMembers_.end(),
            [members](uint32_t left, uint32_t right) { return keyPrecedes(members, left, right); });
  bool written = true;
  // By position, not by iterator: nested objects grow the vector.
  for (size_t at = first; written && at < first + dictionary.size(); ++at)
    written = writeMember(members[sortedMembers_[at]]);
  sortedMembers_.resize(first);
  return written;
}

bool TarnJsonStreamWriter::writeObject(const Value& dictionary) {
  requireParameter(dictionary.isDictionary(), "-[TarnJsonStreamWriter writeObject:]", this,
                   __LINE__, "dictionary is a Dictionary");
  if (!writeObjectOpen()) return false;
  if (sortKeys_) {
    if (!writeSortedMembers(dictionary.dictionary())) return false;
  } else {
    for (const Member& member : dictionary.dictionary())
      if (!writeMember(member)) return false;
  }
  return writeObjectClose();
}

bool TarnJsonStreamWriter::writeArray(const Value& array) {
  requireParameter(array.isArray(), "-[TarnJsonStreamWriter writeArray:]", this, __LINE__,
                   "array is an Array");
  if (!writeArrayOpen()) return false;
  for (const Value& element : array.array())
    if (!writeValue(element)) return false;
  return writeArrayClose();
}

bool TarnJsonStreamWriter::writeValue(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Dictionary: return writeObject(value);
    case ValueKind::Array: return writeArray(value);
    case ValueKind::String: return writeString(value.string());
    case ValueKind::Number: return writeNumber(value);
    case ValueKind::Null: return writeNull();
    case ValueKind::BooleanValue: return writeBool(value.isSharedTrue());
    case ValueKind::TypeValue: {
      // Written for every null the reader made: formatted once, not per value.
      static const std::string typeValueLine = formatLogMessage(
          "-[TarnJsonStreamWriter writeValue:] Type value passed, written as null", {});
      systemLogMessage(typeValueLine);
      return writeNull();
    }
    case ValueKind::Other: break;
  }
  if (std::optional<Value> proxy = value.other().proxyForJson()) return writeValue(*proxy);
  return fail("JSON serialisation not supported for " + value.className());
}

}  // namespace tarn
