#include "JSON3/TarnJsonUTF8Stream.h"

#include <algorithm>
#include <optional>

#include "JSON3/detail/UTF8Judges.h"
#include "JSON3/impl/TarnJsonUTF8Stream.h"

#if defined(__SSE2__)
#include <cpuid.h>
#include <tmmintrin.h>
#endif

namespace tarn {

constinit bool detail::utf8TablesAllowed = true;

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

// The lookup-table check of UTF-8 (Keiser and Lemire): three table lookups on the nibbles of
// each byte and the one before it name every fault that a pair of bytes can show, and the bytes
// that must be third or fourth of a sequence are checked apart. A fault is marked at its last
// byte, so the faults of the bytes up to a position depend on no byte after it.
namespace lookup {
constexpr uint8_t tooShort = 1 << 0;  // a lead not followed by a continuation byte
constexpr uint8_t tooLong = 1 << 1;   // a continuation byte after an ASCII byte
constexpr uint8_t overlong3 = 1 << 2;
constexpr uint8_t tooLarge = 1 << 3;  // above U+10FFFF
constexpr uint8_t surrogate = 1 << 4;
constexpr uint8_t overlong2 = 1 << 5;
constexpr uint8_t tooLarge1000 = 1 << 6;
constexpr uint8_t overlong4 = 1 << 6;
constexpr uint8_t twoContinuations = 1 << 7;
constexpr uint8_t carry = tooShort | tooLong | twoContinuations;

[[gnu::target("ssse3")]] inline __m128i table(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                                              uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7,
                                              uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11,
                                              uint8_t b12, uint8_t b13, uint8_t b14, uint8_t b15) {
  return _mm_setr_epi8(char(b0), char(b1), char(b2), char(b3), char(b4), char(b5), char(b6),
                       char(b7), char(b8), char(b9), char(b10), char(b11), char(b12), char(b13),
                       char(b14), char(b15));
}

// The faults of sixteen bytes that follow a sequence boundary: nonzero in the lane of each byte
// that ends a fault.
[[gnu::target("ssse3")]] inline __m128i faults(__m128i input) {
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  auto highNibbles = [&](__m128i bytes) {
    return _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibble);
  };
  // The bytes before the window end no sequence: they count as ASCII.
  const __m128i prev1 = _mm_slli_si128(input, 1);
  const __m128i byte1High =
      _mm_shuffle_epi8(table(tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong,
                             twoContinuations, twoContinuations, twoContinuations, twoContinuations,
                             tooShort | overlong2, tooShort, tooShort | overlong3 | surrogate,
                             tooShort | tooLarge | tooLarge1000 | overlong4),
                       highNibbles(prev1));
  constexpr uint8_t large = carry | tooLarge | tooLarge1000;
  const __m128i byte1Low =
      _mm_shuffle_epi8(table(carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry,
                             carry, carry | tooLarge, large, large, large, large, large, large,
                             large, large, large | surrogate, large, large),
                       _mm_and_si128(prev1, lowNibble));
  constexpr uint8_t continuation = tooLong | overlong2 | twoContinuations;
  const __m128i byte2High = _mm_shuffle_epi8(
      table(tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
            continuation | overlong3 | tooLarge1000 | overlong4,
            continuation | overlong3 | tooLarge, continuation | surrogate | tooLarge,
            continuation | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort),
      highNibbles(input));
  const __m128i special = _mm_and_si128(_mm_and_si128(byte1High, byte1Low), byte2High);
  // A byte two after a lead of three or more, or three after a lead of four, must continue it:
  // only then do a continuation byte after another make no fault.
  const __m128i third = _mm_subs_epu8(_mm_slli_si128(input, 2), _mm_set1_epi8(char(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(_mm_slli_si128(input, 3), _mm_set1_epi8(char(0xF0 - 0x80)));
  const __m128i mustContinue =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(char(0x80)));
  return _mm_xor_si128(mustContinue, special);
}

// As judgeWindow, by the tables.
[[gnu::target("ssse3")]] inline std::optional<Window> judgeWindowByTables(const uint8_t* bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk);
  const __m128i stops =
      _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
  const unsigned stop = unsigned(_mm_movemask_epi8(stops));
  const unsigned faulty =
      ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(faults(chunk), _mm_setzero_si128()))) & 0xFFFF;
  if (stop) {
    unsigned length = unsigned(__builtin_ctz(stop));
    // The stop byte itself shows a sequence that it cuts short.
    if (faulty & ((2u << length) - 1)) return std::nullopt;
    return Window{length, true};
  }
  if (faulty) return std::nullopt;
  // A sequence that runs past the window starts at its last lead; the next window holds it.
  unsigned length = bytes[15] >= 0xC0 ? 15 : bytes[14] >= 0xE0 ? 14 : bytes[13] >= 0xF0 ? 13 : 16;
  return Window{length, false};
}
}  // namespace lookup

// Steps through the windows from `at` while each is judged whole: true when one stops the run.
template <std::optional<Window> (*judge)(const uint8_t*)>
[[gnu::always_inline]] inline bool scanWindows(const uint8_t* buffer, size_t size, size_t& at) {
  while (at + 16 <= size) {
    std::optional<Window> window = judge(buffer + at);
    if (!window) return false;
    at += window->length;
    if (window->stopped) return true;
  }
  return false;
}

// Asked at the first run that needs it rather than by a constructor at every start: in a virtual
// machine each question to the CPU is a trip to the hypervisor, and most runs never need this one.
bool cpuHasSsse3() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3);
  }();
  return has;
}

[[gnu::target("ssse3")]] bool scanWindowsByTables(const uint8_t* buffer, size_t size, size_t& at) {
  return scanWindows<lookup::judgeWindowByTables>(buffer, size, at);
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
  setKnownWellFormed(false);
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
  setKnownWellFormed(false);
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
  // SSSE3's byte shuffle runs the tables; without it, the plain SSE2 judge.
  bool stopped = detail::utf8TablesAllowed && cpuHasSsse3()
                     ? scanWindowsByTables(buffer, size, at)
                     : scanWindows<judgeWindow>(buffer, size, at);
  if (stopped) {
    runUpTo(at);
    wellFormed = true;
    return true;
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
