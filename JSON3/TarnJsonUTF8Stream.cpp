#include "JSON3/TarnJsonUTF8Stream.h"

#include <algorithm>
#include <optional>

#include "JSON3/detail/CursorScans.h"

namespace tarn {

namespace {

constexpr size_t initialCapacity = 4096;

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// How a sequence that starts with a byte above 0x7F reads as UTF-8.
enum class Sequence { IllFormed, Cut, WellFormed };

// Judges the sequence at `bytes` (fewer than `available` bytes may belong to it) by the Unicode
// table of well-formed byte sequences: no overlong form, no surrogate, nothing above U+10FFFF.
// `length` gets the bytes it spans when well-formed, else the bytes up to the first that breaks it.
Sequence judgeSequence(const uint8_t* bytes, size_t available, size_t& length) {
  uint8_t lead = bytes[0];
  size_t continuations;
  uint8_t secondLow = 0x80, secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) secondLow = 0xA0;   // overlong below U+0800
    if (lead == 0xED) secondHigh = 0x9F;  // the surrogates U+D800 to U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) secondLow = 0x90;   // overlong below U+10000
    if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
  } else {
    length = 1;  // a stray continuation byte, or a byte that UTF-8 never uses
    return Sequence::IllFormed;
  }
  for (size_t at = 1; at <= continuations; ++at) {
    if (at >= available) {
      length = at;
      return Sequence::Cut;
    }
    uint8_t byte = bytes[at];
    bool fits = at == 1 ? byte >= secondLow && byte <= secondHigh : isContinuation(byte);
    if (!fits) {
      length = at;
      return Sequence::IllFormed;
    }
  }
  length = continuations + 1;
  return Sequence::WellFormed;
}

#if defined(__SSE2__)
// Sixteen bytes of a string run from a sequence boundary, judged at once: `length` bytes of them
// are plain string bytes in whole well-formed sequences, followed by a stop byte when `stopped`,
// else by the start of a sequence that the next window holds whole.
struct Window {
  unsigned length;
  bool stopped;
};

// Nothing when the window holds a fault (or what may be one) before its end: the bytes are then
// judged one sequence at a time.
std::optional<Window> judgeWindow(const uint8_t* bytes) noexcept {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  auto bits = [](__m128i lanes) { return unsigned(_mm_movemask_epi8(lanes)); };
  auto equal = [&](uint8_t value) {
    return bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(char(value))));
  };
  auto atLeast = [&](uint8_t bound) {
    return bits(_mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(char(bound))), chunk));
  };
  const unsigned stop = (0xFFFF & ~atLeast(0x20)) | equal('"') | equal('\\');
  const unsigned continuation = bits(
      _mm_cmpeq_epi8(_mm_and_si128(chunk, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80))));
  const unsigned fromC0 = atLeast(0xC0), fromC2 = atLeast(0xC2), fromE0 = atLeast(0xE0);
  const unsigned fromF0 = atLeast(0xF0), fromF5 = atLeast(0xF5);
  const unsigned lead = fromC2 & ~fromF5, lead3 = fromE0 & ~fromF5, lead4 = fromF0 & ~fromF5;
  const unsigned never = (fromC0 & ~fromC2) | fromF5;  // C0, C1 and F5 to FF
  // The leads whose second byte has a narrower range: no overlong form, no surrogate, nothing
  // above U+10FFFF.
  const unsigned from90 = atLeast(0x90), fromA0 = atLeast(0xA0);
  const unsigned narrow = ((equal(0xE0) << 1) & ~fromA0) | ((equal(0xED) << 1) & fromA0) |
                          ((equal(0xF0) << 1) & ~from90) | ((equal(0xF4) << 1) & from90);
  const unsigned faults = never | (narrow & continuation);

  Window window;
  unsigned judged;  // the positions that must be right: up to the stop byte, or whole sequences
  if (stop) {
    window = {unsigned(__builtin_ctz(stop)), true};
    judged = (2u << window.length) - 1;
  } else {
    // A sequence that runs past the window starts at its last lead; the next window holds it.
    unsigned overrun = ((lead & 0x8000) | (lead3 & 0x4000) | (lead4 & 0x2000));
    window = {overrun ? 31u - unsigned(__builtin_clz(lead & 0xE000)) : 16u, false};
    judged = (1u << window.length) - 1;
  }
  // Every judged lead asks for its continuation bytes, and those are all there are.
  const unsigned wanted =
      ((lead & judged) << 1) | ((lead3 & judged) << 2) | ((lead4 & judged) << 3);
  if (((wanted ^ continuation) & judged) || (wanted & ~judged) || (faults & judged))
    return std::nullopt;
  return window;
}
#endif

}  // namespace

TarnJsonUTF8Stream::TarnJsonUTF8Stream()
    : _data(std::make_unique_for_overwrite<uint8_t[]>(initialCapacity)),
      _capacity(initialCapacity) {
  _read._bytes = _data.get();
  _read._length = 0;
  _read._index = 0;
}

void TarnJsonUTF8Stream::reserve(size_t capacity) {
  if (capacity <= _capacity) return;
  capacity = std::max(capacity, _capacity * 2);
  auto data = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::memcpy(data.get(), _data.get(), _read._length);
  _data = std::move(data);
  _capacity = capacity;
}

void TarnJsonUTF8Stream::appendData(std::string_view data) {
  keepUnconsumedBytes();
  if (_read._index != 0) {
    // Consumed bytes go only here, so that a token cut at the end of a piece is read again whole.
    std::memmove(_data.get(), _data.get() + _read._index, _read._length - _read._index);
    _read._length -= _read._index;
    _read._index = 0;
  }
  reserve(_read._length + data.size());
  if (!data.empty()) std::memcpy(_data.get() + _read._length, data.data(), data.size());
  _read._length += data.size();
  _read._bytes = _data.get();
}

void TarnJsonUTF8Stream::borrowData(std::string_view data) {
  keepUnconsumedBytes();
  if (_read._index != _read._length || data.empty()) {
    appendData(data);
    return;
  }
  // Nothing is left to keep, so the data alone is the buffer: read it where it is.
  _read._bytes = reinterpret_cast<const uint8_t*>(data.data());
  _read._length = data.size();
  _read._index = 0;
}

void TarnJsonUTF8Stream::keepUnconsumedBytes() {
  if (!borrowing()) return;
  size_t unconsumed = _read._length - _read._index;
  _read._length = 0;
  reserve(unconsumed);
  std::memcpy(_data.get(), _read._bytes + _read._index, unconsumed);
  _read._bytes = _data.get();
  _read._length = unconsumed;
  _read._index = 0;
}

bool TarnJsonUTF8Stream::scanNonAsciiString(const uint8_t* buffer, size_t size, size_t start,
                                            size_t& at, std::string_view& run,
                                            bool& wellFormed) noexcept {
  auto runUpTo = [&](size_t end) {
    run = {reinterpret_cast<const char*>(buffer + start), end - start};
  };
#if defined(__SSE2__)
  while (at + 16 <= size) {
    std::optional<Window> window = judgeWindow(buffer + at);
    if (!window) break;
    at += window->length;
    if (window->stopped) {
      runUpTo(at);
      wellFormed = true;
      return true;
    }
  }
#endif
  // Far from the end every byte of a sequence is there, and most of it is checked in a few tests.
  while (at + 4 <= size) {
    const uint8_t* bytes = buffer + at;
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
      if (isStopByte(lead)) {
        runUpTo(at);
        wellFormed = true;
        return true;
      }
      ++at;
      continue;
    }
    size_t length;
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && isContinuation(bytes[1]) &&
        isContinuation(bytes[2]))
      length = 3;  // most of the Basic Multilingual Plane
    else if (lead >= 0xC2 && lead <= 0xDF && isContinuation(bytes[1]))
      length = 2;
    else if (judgeSequence(bytes, 4, length) != Sequence::WellFormed)
      break;
    at += length;
  }
  // Near the end, or from a fault on: each sequence judged with what is there.
  wellFormed = true;
  while (at < size) {
    uint8_t byte = buffer[at];
    if (byte < 0x80) {
      if (isStopByte(byte)) {
        runUpTo(at);
        return true;
      }
      ++at;
      continue;
    }
    size_t length;
    switch (judgeSequence(buffer + at, size - at, length)) {
      case Sequence::Cut: at = size; break;  // no stop byte can lie within the cut sequence
      case Sequence::IllFormed: wellFormed = false; [[fallthrough]];
      case Sequence::WellFormed: at += length; break;
    }
  }
  at = size;
  return false;
}

bool TarnJsonUTF8Stream::scanSimpleString(std::string_view& run, bool& wellFormed) noexcept {
  return _read.scanSimpleString(run, wellFormed);
}

bool TarnJsonUTF8Stream::skipDigits(unsigned& count, uint64_t& value) noexcept {
  return _read.skipDigits(count, value);
}

bool TarnJsonUTF8Stream::skipDigitsWide(unsigned& count, uint64_t& value) noexcept {
  return _read.skipDigitsWide(count, value);
}

void TarnJsonUTF8Stream::skipWhitespace() noexcept { _read.skipWhitespace(); }

bool TarnJsonUTF8Stream::getSimpleString(std::optional<Value>& string) {
  std::string_view run;
  bool wellFormed;
  if (!scanSimpleString(run, wellFormed)) return false;
  if (wellFormed)
    string = Value::string(run);
  else
    string.reset();
  return true;
}

std::optional<Value> TarnJsonUTF8Stream::stringWithRange(size_t start, size_t length) const {
  const uint8_t* bytes = _read._bytes + start;
  for (size_t at = 0; at < length;) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    size_t sequenceLength;
    if (judgeSequence(bytes + at, length - at, sequenceLength) != Sequence::WellFormed)
      return std::nullopt;
    at += sequenceLength;
  }
  return Value::string({reinterpret_cast<const char*>(bytes), length});
}

}  // namespace tarn
