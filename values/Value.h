#pragma once
// The value tree that the JSON reader builds, the writer consumes and the Apple-event codec packs
// and unpacks.
//
//   Value tags = Value::array({Value::string("x"), Value::string("y")});
//   Value doc = Value::dictionary({{Value::string("name"), Value::string("Ann")},
//                                  {Value::string("tags"), tags}});
//   doc.dictionary().find("tags")->array().size();   // 2
//   doc.dictionary().members()[0].key.string();      // "name": keys keep their insertion order
//
// A Value is a 16-byte handle. Numbers, booleans, null, type values and strings of up to 14
// bytes live in the handle itself; longer strings, large decimals and containers are shared,
// reference-counted heap objects that never change once built, so a Value may be copied and
// read from several threads. The reader makes a document's heap objects in one ValueArena
// (values/ValueArena.h), counted and freed together.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "values/Decimal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarn {

static_assert(std::endian::native == std::endian::little,
              "the handle layout assumes little endian");

enum class ValueKind : uint8_t {
  Null,
  String,
  Number,
  Array,
  Dictionary,
  BooleanValue,  // the codec's boolean: true only when it is the shared true instance
  TypeValue,     // the codec's four-character type code; 'msng' is missing value
  Other,         // a kind the writer does not support, such as a date
};

enum class NumberKind : uint8_t { SignedInteger, UnsignedInteger, Real, Decimal, Boolean };

// Four ASCII characters, the first in the most significant byte: 'msng' is 0x6D736E67.
using FourCharCode = uint32_t;
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return (FourCharCode(uint8_t(code[0])) << 24) | (FourCharCode(uint8_t(code[1])) << 16) |
         (FourCharCode(uint8_t(code[2])) << 8) | FourCharCode(uint8_t(code[3]));
}
inline constexpr FourCharCode missingValueCode = fourCharCode("msng");

class Array;
class Dictionary;
class OtherObject;
struct Member;

class ValueArena;

namespace detail {
// The count at the start of every heap object. A block cut from a ValueArena has no count of its
// own: its word holds arenaBlockMark and the block's place in its chunk, and a reference to it
// counts on the whole arena instead. The one empty array and the one empty dictionary are
// counted by nobody and never freed.
struct RefCount {
  static constexpr uint32_t arenaBlockMark = uint32_t(1) << 31;
  static constexpr uint32_t sharedBlockWord = ~uint32_t(0);

  std::atomic<uint32_t> count{1};
  void retain() noexcept {
    uint32_t word = count.load(std::memory_order_relaxed);
    if (word < arenaBlockMark)
      count.fetch_add(1, std::memory_order_relaxed);
    else if (word != sharedBlockWord)
      retainArena(word);
  }
  // True when the caller dropped the last reference and must free the object. A sole owner skips
  // the atomic write: nobody else can be taking a reference to an object that only the caller
  // holds. An arena block is never freed by itself (its arena goes when its last reference does).
  bool release() noexcept {
    uint32_t word = count.load(std::memory_order_acquire);
    if (word >= arenaBlockMark) {
      if (word != sharedBlockWord) releaseArena(word);
      return false;
    }
    return word == 1 || count.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

 private:
  void retainArena(uint32_t word) const noexcept;
  void releaseArena(uint32_t word) const noexcept;
};
// Heap text (a long string, or a large decimal's JSON text); its length lives in the handle.
struct TextBlock {
  RefCount refs;
  char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
};
}  // namespace detail

class Value {
 public:
  static constexpr size_t maxInlineStringLength = 14;

  Value() noexcept { setWords(0, 0); }  // Null
  Value(const Value& other) noexcept {
    copyWords(other);
    retain();
  }
  Value(Value&& other) noexcept {
    copyWords(other);
    other.setWords(0, 0);
  }
  Value& operator=(const Value& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  [[gnu::always_inline]] ~Value() {
    if (isHeap()) releaseHeap();
  }

  static Value null() noexcept { return Value(); }
  // The bytes must be well-formed UTF-8; U+0000 is allowed.
  static Value string(std::string_view utf8) {
    size_t length = utf8.size();
    if (length > maxInlineStringLength) return heapString(utf8);
    // Put together in registers: the reader makes one of these for most keys and strings.
    uint64_t head = wordOf(utf8.data(), length < 8 ? length : 8);
    uint64_t tail = length > 8 ? wordOf(utf8.data() + 8, length - 8) : 0;
    return Value(Tag::InlineString, head, tail | uint64_t(length) << 48);
  }
  static Value signedInteger(int64_t value) noexcept { return scalar(Tag::SignedInteger, value); }
  static Value unsignedInteger(uint64_t value) noexcept {
    return scalar(Tag::UnsignedInteger, value);
  }
  static Value real(double value) noexcept {
    return scalar(Tag::Real, std::bit_cast<uint64_t>(value));
  }
  static Value decimal(const Decimal& value) noexcept;
  static Value decimal(uint64_t mantissa, int16_t exponent, bool negative) noexcept {
    return Value(Tag::SmallDecimal, mantissa,
                 uint64_t(uint16_t(exponent)) | uint64_t(negative) << 16);
  }
  // A Number of kind Boolean, the platform's shared boolean number.
  static Value boolean(bool value) noexcept { return scalar(Tag::Boolean, value ? 1 : 0); }
  // The codec's two BooleanValue instances, shared by the whole process.
  static Value sharedTrue() noexcept { return scalar(Tag::BooleanValue, sharedTrueInstance); }
  static Value sharedFalse() noexcept { return scalar(Tag::BooleanValue, sharedFalseInstance); }
  static Value booleanValue(bool value) noexcept { return value ? sharedTrue() : sharedFalse(); }
  // A BooleanValue instance of its own, which is neither shared one (and so reads as false).
  static Value unsharedBooleanValue() noexcept;
  static Value typeValue(FourCharCode code) noexcept { return scalar(Tag::TypeValue, code); }
  // Containers take over the given elements (left Null) or copy the listed ones.
  static Value array(std::span<Value> elements);
  static Value array(std::initializer_list<Value> elements);
  // A later member with the same key replaces the value of the earlier one, in its place.
  static Value dictionary(std::span<Member> members);
  static Value dictionary(std::initializer_list<Member> members);
  // Takes over one reference to the object.
  static Value other(OtherObject* object) noexcept;

  ValueKind kind() const noexcept;
  bool isString() const noexcept { return tag() == Tag::InlineString || tag() == Tag::HeapString; }
  bool isNumber() const noexcept {
    return (tag() >= Tag::SignedInteger && tag() <= Tag::Boolean) || tag() == Tag::LargeDecimal;
  }
  bool isArray() const noexcept { return tag() == Tag::Array; }
  bool isDictionary() const noexcept { return tag() == Tag::Dictionary; }
  bool isBooleanValue() const noexcept { return tag() == Tag::BooleanValue; }
  bool isTypeValue() const noexcept { return tag() == Tag::TypeValue; }
  bool isOther() const noexcept { return tag() == Tag::Other; }
  // Whether the Value holds a reference to a heap object (a long string, a large decimal, a
  // container), which copies share and the last one frees.
  bool holdsHeapObject() const noexcept { return isHeap(); }

  // Each accessor below requires its kind.
  std::string_view string() const noexcept {
    if (tag() == Tag::InlineString)
      return {reinterpret_cast<const char*>(this), size_t(aux_ >> 48 & 0xFF)};
    return {block()->chars(), size_t(aux_ & lengthMask)};
  }
  NumberKind numberKind() const noexcept;
  int64_t signedInteger() const noexcept { return int64_t(payload_); }
  uint64_t unsignedInteger() const noexcept { return payload_; }
  double real() const noexcept { return std::bit_cast<double>(payload_); }
  Decimal decimal() const noexcept;
  bool boolean() const noexcept { return payload_ != 0; }
  // A BooleanValue is true exactly when it is the shared true instance.
  bool isSharedTrue() const noexcept {
    return tag() == Tag::BooleanValue && payload_ == sharedTrueInstance;
  }
  FourCharCode typeCode() const noexcept { return FourCharCode(payload_); }
  const Array& array() const noexcept { return *reinterpret_cast<const Array*>(payload_); }
  const Dictionary& dictionary() const noexcept {
    return *reinterpret_cast<const Dictionary*>(payload_);
  }
  const OtherObject& other() const noexcept {
    return *reinterpret_cast<const OtherObject*>(payload_);
  }

  // One line of readable text, for log lines.
  std::string description() const;
  // The name of the value's class, for messages such as "not supported for Date".
  std::string className() const;

  // The same tree: same kinds (and number kinds), same contents, members in the same order.
  friend bool operator==(const Value& a, const Value& b) noexcept;
  // A hash that agrees with == for keys.
  size_t hash() const noexcept;
  // The hash of the String that the bytes make.
  static size_t hashOfString(std::string_view utf8) noexcept;

 private:
  friend class Decimal;
  friend class Dictionary;
  friend class ValueArena;
  enum class Tag : uint8_t {
    Null,
    InlineString,
    SignedInteger,
    UnsignedInteger,
    Real,
    SmallDecimal,
    Boolean,
    BooleanValue,
    TypeValue,
    // Tags from here on own one reference to a heap object.
    HeapString,
    LargeDecimal,
    Array,
    Dictionary,
    Other,
  };
  static constexpr uint64_t lengthMask = (uint64_t(1) << 48) - 1;
  static constexpr uint64_t sharedFalseInstance = 0;
  static constexpr uint64_t sharedTrueInstance = 1;

  Value(Tag tag, uint64_t payload, uint64_t aux) noexcept {
    setWords(payload, aux | uint64_t(tag) << 56);
  }
  // Both words in one 16-byte store: a Value is moved on with one 16-byte load soon after it is
  // made, and a load that spans two smaller stores waits until they have reached the cache.
  void setWords(uint64_t payload, uint64_t aux) noexcept {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(this),
                     _mm_set_epi64x(int64_t(aux), int64_t(payload)));
#else
    payload_ = payload;
    aux_ = aux;
#endif
  }
  void copyWords(const Value& other) noexcept {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(this),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(&other)));
#else
    payload_ = other.payload_;
    aux_ = other.aux_;
#endif
  }
  static Value scalar(Tag tag, uint64_t payload) noexcept { return Value(tag, payload, 0); }
  static Value heapString(std::string_view utf8);
  // The one empty array and the one empty dictionary, which every empty container shares.
  static const Array sharedEmptyArray;
  static const Dictionary sharedEmptyDictionary;
  static Value emptyArray() noexcept {
    return Value(Tag::Array, reinterpret_cast<uint64_t>(&sharedEmptyArray), 0);
  }
  static Value emptyDictionary() noexcept {
    return Value(Tag::Dictionary, reinterpret_cast<uint64_t>(&sharedEmptyDictionary), 0);
  }
  // The bytes of a block for a heap string, an array or a dictionary of this many entries.
  static size_t textBlockBytes(size_t length) noexcept {
    return sizeof(detail::TextBlock) + length + 1;
  }
  static inline size_t arrayBytes(size_t size) noexcept;
  static inline size_t dictionaryBytes(size_t size) noexcept;
  // Fill a block of those bytes; the count is 1. The containers take over the entries (left
  // Null). fillDictionary keeps the first place of a repeated key and gives the number of
  // distinct keys; when that is fewer than were given, the block holds only part of them and
  // must be filled again, at that size, from the members it moved to its front.
  static Value fillHeapString(void* block, std::string_view utf8) noexcept;
  static inline Value fillArray(void* block, std::span<Value> elements) noexcept;
  // As fillArray, but the entries' bytes are copied and the sources left as dead bytes, which
  // nothing may destroy or read again.
  static inline Value fillArrayFromDead(void* block, std::span<Value> elements) noexcept;
  // Moves the Values to uninitialised memory, leaving the sources Null.
  static inline void relocate(Value* target, std::span<Value> sources) noexcept;
  static inline uint32_t fillDictionary(void* block, std::span<Member> members) noexcept;
  static uint32_t fillIndexedDictionary(void* block, std::span<Member> members) noexcept;
  // As fillDictionary for members whose keys the caller knows to be distinct: their bytes are
  // copied and the sources left as dead bytes; a hash index is left to the first lookup.
  static void fillDistinctDictionary(void* block, std::span<Member> members) noexcept;
  // The hash of a dictionary key, as the hash index has it.
  static size_t keyHash(const Value& key) noexcept;
  static inline std::span<Member> filledMembers(void* block, uint32_t size) noexcept;
  // == for dictionary keys, quick for strings.
  static bool sameKey(const Value& a, const Value& b) noexcept {
    // An inline string's two words hold it whole: equal strings have equal words.
    if (a.tag() == Tag::InlineString) return a.payload_ == b.payload_ && a.aux_ == b.aux_;
    return sameHeapKey(a, b);
  }
  static bool sameHeapKey(const Value& a, const Value& b) noexcept;
  // Up to eight bytes as one little-endian word, in at most two loads that may overlap.
  static uint64_t wordOf(const char* bytes, size_t length) noexcept {
    auto load = [bytes](size_t at, auto word) {
      std::memcpy(&word, bytes + at, sizeof word);
      return uint64_t(word);
    };
    if (length >= 4) {
      if (length == 8) return load(0, uint64_t());
      return load(0, uint32_t()) | load(length - 4, uint32_t()) << (8 * (length - 4));
    }
    if (length == 0) return 0;
    return load(0, uint8_t()) | load(length / 2, uint8_t()) << (8 * (length / 2)) |
           load(length - 1, uint8_t()) << (8 * (length - 1));
  }
  static Value text(Tag tag, detail::TextBlock* block, uint64_t length) noexcept {
    return Value(tag, reinterpret_cast<uint64_t>(block), length);
  }

  Tag tag() const noexcept { return Tag(aux_ >> 56); }
  bool isHeap() const noexcept { return tag() >= Tag::HeapString; }
  detail::TextBlock* block() const noexcept {
    return reinterpret_cast<detail::TextBlock*>(payload_);
  }
  detail::RefCount& refs() const noexcept;
  void retain() const noexcept {
    if (isHeap()) refs().retain();
  }
  void releaseHeap() noexcept;

  // Word 0: the number, code, pointer, mantissa, or the first 8 bytes of an inline string.
  // Word 1: bits 56-63 the tag; for an inline string, bits 48-55 its length and bits 0-47 its
  // bytes 8 to 13; for heap text its length; for a small decimal its exponent and sign.
  uint64_t payload_;
  uint64_t aux_;
};
static_assert(sizeof(Value) == 16);

struct Member {
  Value key;
  Value value;
};

class Array {
 public:
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Value& operator[](size_t index) const noexcept { return begin()[index]; }
  const Value* begin() const noexcept { return reinterpret_cast<const Value*>(this + 1); }
  const Value* end() const noexcept { return begin() + size_; }
  std::span<const Value> elements() const noexcept { return {begin(), size_}; }

 private:
  friend class Value;
  friend class ValueArena;
  Array() = default;
  constexpr Array(uint32_t word, uint32_t size) : refs_{word}, size_(size) {}
  detail::RefCount refs_;
  uint32_t size_;
  // The elements follow in the same allocation.
};
static_assert(sizeof(Array) == 8);

class Dictionary {
 public:
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The members in the order in which their keys were first given.
  std::span<const Member> members() const noexcept { return {begin(), size_}; }
  const Member* begin() const noexcept { return reinterpret_cast<const Member*>(this + 1); }
  const Member* end() const noexcept { return begin() + size_; }
  const Value* find(const Value& key) const noexcept;
  const Value* find(std::string_view key) const noexcept;

 private:
  friend class Value;
  friend class ValueArena;
  // Beyond this many members a hash index keeps lookups fast.
  static constexpr uint32_t maxUnindexedSize = 8;
  // The index's slots: a power of two, at most half full. A slot holds a member's place plus
  // one (0 when empty), in 16 bits while the places fit.
  static uint32_t indexCapacityFor(size_t size) noexcept {
    return std::bit_ceil(uint32_t(size) * 2);
  }
  static constexpr size_t maxNarrowIndexedSize = 0x7FFF;
  static size_t indexBytesFor(size_t size) noexcept {
    return indexCapacityFor(size) * (size <= maxNarrowIndexedSize ? 2 : 4);
  }
  template <typename Find>
  const Value* findIndexed(size_t hash, Find matches) const noexcept;
  // The index is made by the first lookup that needs it, unless the dictionary was made with it;
  // its first slot says how far it is, in two values that no slot holds otherwise.
  template <typename Slot>
  static constexpr Slot unbuiltIndex = Slot(~Slot(0));
  template <typename Slot>
  static constexpr Slot indexBeingBuilt = Slot(~Slot(1));
  template <typename Slot>
  void buildIndex(Slot* index, uint32_t mask) const noexcept;

  Dictionary() = default;
  constexpr Dictionary(uint32_t word, uint32_t size) : refs_{word}, size_(size) {}
  detail::RefCount refs_;
  uint32_t size_;
  // The members follow in the same allocation, then the hash index when there is one.
};
static_assert(sizeof(Dictionary) == 8);

// A value of a kind that the writer does not support, such as a date. Subclasses say what they
// are; one that offers proxyForJson is written as the Value it returns.
class OtherObject {
 public:
  OtherObject() = default;
  OtherObject(const OtherObject&) = delete;
  OtherObject& operator=(const OtherObject&) = delete;
  virtual ~OtherObject() = default;

  virtual std::string className() const = 0;
  virtual std::string description() const = 0;
  virtual std::optional<Value> proxyForJson() const { return std::nullopt; }
  virtual bool equals(const OtherObject& other) const { return this == &other; }

 private:
  friend class Value;
  detail::RefCount refs_;
};

inline Value& Value::operator=(const Value& other) noexcept {
  other.retain();
  if (isHeap()) releaseHeap();
  copyWords(other);
  return *this;
}

[[gnu::always_inline]] inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    if (isHeap()) releaseHeap();
    copyWords(other);
    other.setWords(0, 0);
  }
  return *this;
}

inline size_t Value::arrayBytes(size_t size) noexcept {
  return sizeof(Array) + size * sizeof(Value);
}

inline void Value::relocate(Value* target, std::span<Value> sources) noexcept {
  // Most containers are small: a loop of 16-byte moves beats two calls into the C library.
  if (sources.size() <= 16) {
    for (Value& source : sources) new (target++) Value(std::move(source));
    return;
  }
  std::memcpy(static_cast<void*>(target), sources.data(), sources.size() * sizeof(Value));
  std::memset(static_cast<void*>(sources.data()), 0, sources.size() * sizeof(Value));
}

inline Value Value::fillArrayFromDead(void* block, std::span<Value> elements) noexcept {
  auto* array = new (block) Array;
  array->size_ = uint32_t(elements.size());
  Value* target = reinterpret_cast<Value*>(array + 1);
  // A loop of 16-byte copies for the many small arrays, one call for a long one.
  if (elements.size() <= 16)
    for (const Value& element : elements) std::memcpy(static_cast<void*>(target++), &element, 16);
  else
    std::memcpy(static_cast<void*>(target), elements.data(), elements.size() * sizeof(Value));
  return Value(Tag::Array, reinterpret_cast<uint64_t>(array), 0);
}

inline Value Value::fillArray(void* block, std::span<Value> elements) noexcept {
  auto* array = new (block) Array;
  array->size_ = uint32_t(elements.size());
  relocate(reinterpret_cast<Value*>(array + 1), elements);
  return Value(Tag::Array, reinterpret_cast<uint64_t>(array), 0);
}

inline size_t Value::dictionaryBytes(size_t size) noexcept {
  size_t indexBytes = size > Dictionary::maxUnindexedSize ? Dictionary::indexBytesFor(size) : 0;
  return sizeof(Dictionary) + size * sizeof(Member) + indexBytes;
}

inline std::span<Member> Value::filledMembers(void* block, uint32_t size) noexcept {
  return {reinterpret_cast<Member*>(static_cast<Dictionary*>(block) + 1), size};
}

inline uint32_t Value::fillDictionary(void* block, std::span<Member> members) noexcept {
  if (members.size() > Dictionary::maxUnindexedSize) return fillIndexedDictionary(block, members);
  auto* dictionary = new (block) Dictionary;
  Member* stored = reinterpret_cast<Member*>(dictionary + 1);
  uint32_t size = 0;
  for (Member& member : members) {
    Member* existing = nullptr;
    for (uint32_t at = 0; at < size && !existing; ++at)
      if (sameKey(stored[at].key, member.key)) existing = &stored[at];
    if (existing) {
      existing->value = std::move(member.value);
      continue;
    }
    new (&stored[size++]) Member{std::move(member.key), std::move(member.value)};
  }
  dictionary->size_ = size;
  return size;
}

inline detail::RefCount& Value::refs() const noexcept {
  // Every heap object but an OtherObject (which starts with its vtable) starts with its count.
  if (tag() == Tag::Other) return reinterpret_cast<OtherObject*>(payload_)->refs_;
  return *reinterpret_cast<detail::RefCount*>(payload_);
}

inline Decimal Value::decimal() const noexcept {
  if (tag() == Tag::LargeDecimal) {
    block()->refs.retain();
    return Decimal(block(), aux_ & lengthMask);
  }
  if (aux_ >> 17 & 1) return Decimal::notANumber();
  return Decimal::fromParts(payload_, int16_t(uint16_t(aux_)), aux_ >> 16 & 1);
}

inline ValueKind Value::kind() const noexcept {
  switch (tag()) {
    case Tag::Null: return ValueKind::Null;
    case Tag::InlineString:
    case Tag::HeapString: return ValueKind::String;
    case Tag::SignedInteger:
    case Tag::UnsignedInteger:
    case Tag::Real:
    case Tag::SmallDecimal:
    case Tag::LargeDecimal:
    case Tag::Boolean: return ValueKind::Number;
    case Tag::BooleanValue: return ValueKind::BooleanValue;
    case Tag::TypeValue: return ValueKind::TypeValue;
    case Tag::Array: return ValueKind::Array;
    case Tag::Dictionary: return ValueKind::Dictionary;
    case Tag::Other: break;
  }
  return ValueKind::Other;
}

inline NumberKind Value::numberKind() const noexcept {
  switch (tag()) {
    case Tag::SignedInteger: return NumberKind::SignedInteger;
    case Tag::UnsignedInteger: return NumberKind::UnsignedInteger;
    case Tag::Real: return NumberKind::Real;
    case Tag::Boolean: return NumberKind::Boolean;
    default: return NumberKind::Decimal;
  }
}

}  // namespace tarn
