/*
 * Builds the heap blocks behind value handles, looks dictionaries up, and compares, hashes,
 * describes and frees the trees. A container that is not empty goes from allocate to code that
 * fills the block, and the returned handle owns the count of 1 that a new block starts with;
 * releaseHeap frees the block when its last reference goes. Dictionaries of more than 8 members
 * carry a hash index behind the members, filled at once or by the first lookup. Filling and lookup
 * must agree on hash, slot width and capacity, or keys that are present are not found.
 */
#include "values/Value.h"

#include <charconv>
#include <cstdlib>
#include <new>
#include <vector>

#include "values/ByteHash.h"
#include "values/Lexical.h"

namespace tarn {

namespace {

// Throws instead of giving null, so callers fill the block without a check. It uses malloc because
// releaseHeap gives blocks back with free.
void* allocate(size_t bytes) {
  void* memory = std::malloc(bytes);
  if (!memory) throw std::bad_alloc();
  return memory;
}

using byteHash::hashBytes;
using byteHash::mix;

void appendDescription(std::string& out, const Value& value, bool nested);

void appendNumber(std::string& out, const Value& value) {
  // 32 characters always suffice, so the error code of to_chars is not looked at: a 64-bit integer
  // takes at most 20, the shortest form of a double at most 24.
  char buffer[32];
  switch (value.numberKind()) {
    case NumberKind::SignedInteger:
      out.append(buffer, std::to_chars(buffer, buffer + 32, value.signedInteger()).ptr);
      break;
    case NumberKind::UnsignedInteger:
      out.append(buffer, std::to_chars(buffer, buffer + 32, value.unsignedInteger()).ptr);
      break;
    case NumberKind::Real:
      out.append(buffer, std::to_chars(buffer, buffer + 32, value.real()).ptr);
      break;
    case NumberKind::Decimal: out += value.decimal().text(); break;
    case NumberKind::Boolean: out += value.boolean() ? "true" : "false"; break;
  }
}

void appendDescription(std::string& out, const Value& value, bool nested) {
  switch (value.kind()) {
    case ValueKind::Null: out += "<null>"; break;
    case ValueKind::String:
      // Bare at the top level, but quoted inside a container, where a comma or bracket in the text
      // would otherwise read as part of the structure.
      if (nested)
        appendQuoted(out, value.string());
      else
        out += value.string();
      break;
    case ValueKind::Number: appendNumber(out, value); break;
    case ValueKind::BooleanValue: out += value.isSharedTrue() ? "true" : "false"; break;
    case ValueKind::TypeValue: {
      FourCharCode code = value.typeCode();
      out += '\'';
      // Takes the most significant byte first: 0x6D736E67 gives m, s, n, g.
      for (int shift = 24; shift >= 0; shift -= 8) out += char(code >> shift & 0xFF);
      out += '\'';
      break;
    }
    case ValueKind::Array: {
      out += '(';
      const char* separator = "";
      for (const Value& element : value.array()) {
        out += separator;
        appendDescription(out, element, true);
        separator = ", ";
      }
      out += ')';
      break;
    }
    case ValueKind::Dictionary: {
      out += '{';
      // The semicolon ends each member and the space comes only between two, as in {a = 1; b = 2;}
      // for keys that pass isIdentifier.
      const char* separator = "";
      for (const Member& member : value.dictionary()) {
        out += separator;
        if (member.key.isString() && isIdentifier(member.key.string()))
          out += member.key.string();
        else
          appendDescription(out, member.key, true);
        out += " = ";
        appendDescription(out, member.value, true);
        out += ';';
        separator = " ";
      }
      out += '}';
      break;
    }
    case ValueKind::Other: out += value.other().description(); break;
  }
}

}  // namespace

// The memory must hold textBlockBytes(length) bytes, which includes one for the closing zero. The
// handle's length leaves that zero out, and so text with U+0000 inside keeps its full length.
Value Value::fillHeapString(void* memory, std::string_view utf8) noexcept {
  size_t length = utf8.size();
  auto* block = new (memory) detail::TextBlock;
  std::memcpy(block->chars(), utf8.data(), length);
  block->chars()[length] = '\0';
  return text(Tag::HeapString, block, length);
}

Value Value::heapString(std::string_view utf8) {
  return fillHeapString(allocate(textBlockBytes(utf8.size())), utf8);
}

Value Value::decimal(const Decimal& value) noexcept {
  switch (value.form_) {
    case Decimal::Form::Small: return decimal(value.mantissa_, value.exponent_, value.negative_);
    // Bit 17 marks not-a-number; it lies just above the exponent (bits 0 to 15) and the sign (bit
    // 16), and decimal() tests it before it reads those.
    case Decimal::Form::NaN: return Value(Tag::SmallDecimal, 0, uint64_t(1) << 17);
    case Decimal::Form::Large: break;
  }
  // The new handle shares the text block, so it needs a reference of its own; for this form
  // mantissa_ is passed on as the length of the text.
  value.text_->refs.retain();
  return text(Tag::LargeDecimal, value.text_, value.mantissa_);
}

Value Value::unsharedBooleanValue() noexcept {
  // Every unshared instance gets an identity of its own, past the two shared ones.
  static std::atomic<uint64_t> nextInstance{sharedTrueInstance + 1};
  return scalar(Tag::BooleanValue, nextInstance.fetch_add(1));
}

// The special count word makes retain and release leave these two alone, so that no handle writes
// to them or frees them. Being constant-initialised, they are ready before any static initialiser
// runs.
constinit const Array Value::sharedEmptyArray(detail::RefCount::sharedBlockWord, 0);
constinit const Dictionary Value::sharedEmptyDictionary(detail::RefCount::sharedBlockWord, 0);

Value Value::array(std::span<Value> elements) {
  if (elements.empty()) return emptyArray();
  return fillArray(allocate(arrayBytes(elements.size())), elements);
}

Value Value::array(std::initializer_list<Value> elements) {
  if (elements.size() == 0) return emptyArray();
  auto* array = new (allocate(arrayBytes(elements.size()))) Array;
  array->size_ = uint32_t(elements.size());
  Value* target = reinterpret_cast<Value*>(array + 1);
  // The entries of an initializer list are const and cannot be moved from, so each is copied,
  // which takes one more reference to any heap object it holds.
  for (const Value& element : elements) new (target++) Value(element);
  return Value(Tag::Array, reinterpret_cast<uint64_t>(array), 0);
}

Value Value::dictionary(std::initializer_list<Member> members) {
  std::vector<Member> copies(members);
  return dictionary(copies);
}

namespace {

// Linear probing from the hash: the slot of the first member that matches, or the empty slot
// where one would go.
template <typename Slot, typename Matches>
Slot* probe(Slot* index, uint32_t mask, size_t hash, const Member* members, Matches matches) {
  // The loop ends because an index is at most half full, so an empty slot always turns up. With
  // mask 31, hash 37 starts at slot 5, and slot 31 is followed by slot 0.
  for (uint32_t at = uint32_t(hash) & mask;; at = (at + 1) & mask) {
    Slot& slot = index[at];
    if (!slot || matches(members[slot - 1])) return &slot;
  }
}

template <typename Slot>
uint32_t fillIndexed(Member* stored, Slot* index, uint32_t mask, std::span<Member> members,
                     auto hashOf, auto same) {
  std::memset(index, 0, (mask + 1) * sizeof(Slot));
  uint32_t size = 0;
  for (Member& member : members) {
    Slot* slot = probe(index, mask, hashOf(member.key), stored,
                       [&](const Member& other) { return same(other.key, member.key); });
    // For keys a, b, a the third member finds the slot of the first: its value replaces the one at
    // place 0, its key stays with the caller, and the size remains 2.
    if (*slot) {
      stored[*slot - 1].value = std::move(member.value);
      continue;
    }
    new (&stored[size]) Member{std::move(member.key), std::move(member.value)};
    *slot = Slot(++size);
  }
  return size;
}

}  // namespace

// Must give what hash() and hashOfString() give for the same key, since the index is filled with
// this one and searched with those.
size_t Value::keyHash(const Value& key) noexcept {
  // Keys are strings: hashed here, without a call.
  if (key.tag() == Tag::InlineString) return mix(key.payload_, key.aux_);
  if (key.tag() == Tag::HeapString) return hashBytes(key.string());
  return key.hash();
}

// The index is laid out for the number of members given, not the number kept. If 20 are given and
// 12 are distinct, it has 64 slots after place 20, while a lookup would expect 32 after place 12;
// the caller must then fill a new block of the smaller size.
uint32_t Value::fillIndexedDictionary(void* block, std::span<Member> members) noexcept {
  size_t count = members.size();
  auto* dictionary = new (block) Dictionary;
  Member* stored = reinterpret_cast<Member*>(dictionary + 1);
  uint32_t mask = Dictionary::indexCapacityFor(count) - 1;
  auto hashOf = [](const Value& key) -> size_t {
    if (key.tag() == Tag::InlineString) return mix(key.payload_, key.aux_);
    return keyHash(key);
  };
  if (count <= Dictionary::maxNarrowIndexedSize)
    dictionary->size_ = fillIndexed(stored, reinterpret_cast<uint16_t*>(stored + count), mask,
                                    members, hashOf, sameKey);
  else
    dictionary->size_ = fillIndexed(stored, reinterpret_cast<uint32_t*>(stored + count), mask,
                                    members, hashOf, sameKey);
  return dictionary->size_;
}

void Value::fillDistinctDictionary(void* block, std::span<Member> members) noexcept {
  auto* dictionary = new (block) Dictionary;
  dictionary->size_ = uint32_t(members.size());
  Member* stored = reinterpret_cast<Member*>(dictionary + 1);
  // The bytes carry the references over without touching a count, so the sources must not be
  // destroyed afterwards.
  std::memcpy(static_cast<void*>(stored), members.data(), members.size() * sizeof(Member));
  // Up to this size dictionaryBytes reserves no room for an index, and a marker would land past
  // the end of the block. Above it only the first slot is written; buildIndex sets the others.
  if (members.size() <= Dictionary::maxUnindexedSize) return;
  if (members.size() <= Dictionary::maxNarrowIndexedSize)
    *reinterpret_cast<uint16_t*>(stored + members.size()) = Dictionary::unbuiltIndex<uint16_t>;
  else
    *reinterpret_cast<uint32_t*>(stored + members.size()) = Dictionary::unbuiltIndex<uint32_t>;
}

Value Value::dictionary(std::span<Member> members) {
  if (members.empty()) return emptyDictionary();
  void* block = allocate(dictionaryBytes(members.size()));
  uint32_t size = fillDictionary(block, members);
  if (size < members.size()) {
    // Repeated keys are rare: build the dictionary again at its own size.
    void* exact = allocate(dictionaryBytes(size));
    // Moves the members out and leaves Null handles behind, which own nothing, so the first block
    // can be freed without running destructors.
    fillDictionary(exact, filledMembers(block, size));
    std::free(block);
    block = exact;
  }
  return Value(Tag::Dictionary, reinterpret_cast<uint64_t>(block), 0);
}

Value Value::other(OtherObject* object) noexcept {
  return Value(Tag::Other, reinterpret_cast<uint64_t>(object), 0);
}

void Value::releaseHeap() noexcept {
  // False as well for arena blocks and the shared empty containers, which are never freed one by
  // one.
  if (!refs().release()) return;
  switch (tag()) {
    case Tag::Array: {
      auto* array = reinterpret_cast<Array*>(payload_);
      for (const Value& element : *array) element.~Value();
      std::free(array);
      break;
    }
    case Tag::Dictionary: {
      auto* dictionary = reinterpret_cast<Dictionary*>(payload_);
      for (const Member& member : *dictionary) member.~Member();
      std::free(dictionary);
      break;
    }
    case Tag::Other: delete reinterpret_cast<OtherObject*>(payload_); break;
    // Long strings and large decimals: plain text with nothing inside to destroy.
    default: std::free(block());
  }
}

std::string Value::description() const {
  std::string out;
  appendDescription(out, *this, false);
  return out;
}

std::string Value::className() const {
  switch (kind()) {
    case ValueKind::Null: return "Null";
    case ValueKind::String: return "String";
    case ValueKind::Number: return "Number";
    case ValueKind::Array: return "Array";
    case ValueKind::Dictionary: return "Dictionary";
    case ValueKind::BooleanValue: return "BooleanValue";
    case ValueKind::TypeValue: return "TypeValue";
    case ValueKind::Other: break;
  }
  return other().className();
}

bool operator==(const Value& a, const Value& b) noexcept {
  using Tag = Value::Tag;
  // Tags separate number kinds too, so signed 1 and unsigned 1 differ. No equal strings are lost
  // here, as length alone decides between inline and heap.
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Tag::HeapString:
    case Tag::LargeDecimal: return a.string() == b.string();
    case Tag::Array: {
      const Array& left = a.array();
      const Array& right = b.array();
      if (&left == &right) return true;
      if (left.size() != right.size()) return false;
      for (size_t i = 0; i < left.size(); ++i)
        if (!(left[i] == right[i])) return false;
      return true;
    }
    case Tag::Dictionary: {
      const Dictionary& left = a.dictionary();
      const Dictionary& right = b.dictionary();
      if (&left == &right) return true;
      if (left.size() != right.size()) return false;
      for (size_t i = 0; i < left.size(); ++i) {
        const Member& l = left.members()[i];
        const Member& r = right.members()[i];
        if (!(l.key == r.key) || !(l.value == r.value)) return false;
      }
      return true;
    }
    case Tag::Other: return a.other().equals(b.other());
    // Compares the raw words, so reals are equal by their bits: 0.0 and -0.0 differ, and a NaN
    // equals one with the same bits.
    default: return a.payload_ == b.payload_ && a.aux_ == b.aux_;
  }
}

bool Value::sameHeapKey(const Value& a, const Value& b) noexcept {
  if (a.tag() == Tag::HeapString && b.tag() == Tag::HeapString)
    return a.aux_ == b.aux_ &&  // the same length
           (a.payload_ == b.payload_ ||
            std::memcmp(a.block()->chars(), b.block()->chars(), a.aux_ & lengthMask) == 0);
  return a == b;
}

size_t Value::hash() const noexcept {
  switch (tag()) {
    case Tag::HeapString:
    case Tag::LargeDecimal: return hashBytes(string());
    // Only the size counts: equal arrays still hash alike, and different ones of the same size
    // collide and are told apart by ==.
    case Tag::Array: return mix(array().size(), 0xA);
    case Tag::Dictionary: return mix(dictionary().size(), 0xD);
    // One hash for all of them, because equals can be overridden and two distinct objects may be
    // equal.
    case Tag::Other: return mix(uint64_t(Tag::Other), 0);
    default: return mix(payload_, aux_);  // an inline string is its two words
  }
}

// Chooses by length just as string() does, so the result matches the stored key without allocating
// for long text.
size_t Value::hashOfString(std::string_view utf8) noexcept {
  return utf8.size() <= maxInlineStringLength ? string(utf8).hash() : hashBytes(utf8);
}

template <typename Slot>
void Dictionary::buildIndex(Slot* index, uint32_t mask) const noexcept {
  // The first slot is written last, when every other one is in place: until then other threads
  // that look the dictionary up go through its members one by one.
  std::memset(index + 1, 0, mask * sizeof(Slot));
  // Slot 0 still holds the being-built marker that other threads check, so its real content is
  // gathered here. Keys are distinct already, so each member just takes the next empty slot.
  Slot first = 0;
  for (uint32_t place = 0; place < size_; ++place)
    for (uint32_t at = uint32_t(Value::keyHash(begin()[place].key)) & mask;; at = (at + 1) & mask) {
      Slot& slot = at ? index[at] : first;
      if (!slot) {
        slot = Slot(place + 1);
        break;
      }
    }
  std::atomic_ref<Slot>(index[0]).store(first, std::memory_order_release);
}

template <typename Find>
const Value* Dictionary::findIndexed(size_t hash, Find matches) const noexcept {
  uint32_t mask = indexCapacityFor(size_) - 1;
  auto found = [&]<typename Slot>(Slot* index) -> const Value* {
    // Made by the first lookup; the index's memory is the dictionary's own, never shared with
    // anything else, so it may be written under a const view.
    std::atomic_ref<Slot> first(index[0]);
    Slot state = first.load(std::memory_order_acquire);
    // One thread wins the exchange and builds. For a loser, state is reloaded: either still being
    // built, and it scans the members, or finished, and it goes on to probe.
    if (state == unbuiltIndex<Slot> &&
        first.compare_exchange_strong(state, indexBeingBuilt<Slot>, std::memory_order_acquire)) {
      buildIndex(index, mask);
      state = 0;
    }
    if (state == unbuiltIndex<Slot> || state == indexBeingBuilt<Slot>) {
      for (const Member& member : *this)
        if (matches(member)) return &member.value;
      return nullptr;
    }
    auto* slot = probe(index, mask, hash, begin(), matches);
    return *slot ? &begin()[*slot - 1].value : nullptr;
  };
  // The index starts where the members end, and its slot width follows from the size by the same
  // limit as in the fill functions.
  if (size_ <= maxNarrowIndexedSize)
    return found(const_cast<uint16_t*>(reinterpret_cast<const uint16_t*>(end())));
  return found(const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(end())));
}

// The pointer leads into the dictionary's own block, so it lasts only while the dictionary does. A
// missing key gives nullptr; a key stored with Null gives a pointer to that Null.
const Value* Dictionary::find(std::string_view key) const noexcept {
  auto matches = [key](const Member& member) {
    return member.key.isString() && member.key.string() == key;
  };
  if (size_ > maxUnindexedSize) return findIndexed(Value::hashOfString(key), matches);
  for (const Member& member : *this)
    if (matches(member)) return &member.value;
  return nullptr;
}

const Value* Dictionary::find(const Value& key) const noexcept {
  if (key.isString()) return find(key.string());
  auto matches = [&key](const Member& member) { return member.key == key; };
  if (size_ > maxUnindexedSize) return findIndexed(key.hash(), matches);
  for (const Member& member : *this)
    if (matches(member)) return &member.value;
  return nullptr;
}

}  // namespace tarn
