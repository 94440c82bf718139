#include "host/codec/Descriptor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <forward_list>
#include <memory>
#include <new>

#include "host/text/TextEncoding.h"

namespace tarn {

namespace detail {

// Blocks of growing size, freed together with the last reference.
class DescriptorArena {
 public:
  // Relaxed order is enough, since a new reference is made only from a holder that already keeps
  // the arena alive.
  void retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  // The last holder must see what other threads did with the tree before it deletes the arena,
  // hence acquire and release order.
  void release() noexcept {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // The text's own bytes kept where they are, for the arena's life.
  const char* keep(std::string&& text) {
    kept_.push_front(std::move(text));
    return kept_.front().data();
  }

  // Room for `bytes`, at a multiple of 8.
  void* allocate(size_t bytes) {
    // Rounds up to a multiple of 8, so 13 bytes take 16 and next_ stays aligned for nodes that
    // follow text.
    bytes = (bytes + 7) & ~size_t(7);
    if (size_t(end_ - next_) < bytes) {
      // A request above a quarter of the next block's size, 1024 bytes at first, gets a block to
      // itself, and the room left in the current block stays in use. A smaller one abandons that
      // room, which is less than the request itself.
      if (bytes > nextBlockSize_ / 4) return newBlock(bytes);
      next_ = static_cast<char*>(newBlock(nextBlockSize_));
      end_ = next_ + nextBlockSize_;
      nextBlockSize_ = std::min(nextBlockSize_ * 2, maxBlockSize);
    }
    void* memory = next_;
    next_ += bytes;
    return memory;
  }

 private:
  static constexpr size_t firstBlockSize = 4096;
  static constexpr size_t maxBlockSize = size_t(4) << 20;

  void* newBlock(size_t bytes) {
    // Growing blocks_ moves only the owning pointers, not the blocks, so addresses handed out stay
    // valid until the arena goes.
    blocks_.push_back(std::make_unique_for_overwrite<uint64_t[]>((bytes + 7) / 8));
    return blocks_.back().get();
  }

  std::atomic<size_t> references_{1};
  std::vector<std::unique_ptr<uint64_t[]>> blocks_;
  std::forward_list<std::string> kept_;  // a list, whose strings never move
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t nextBlockSize_ = firstBlockSize;
};

}  // namespace detail

void Descriptor::retain() noexcept {
  arena_->retain();
  holdsArena_ = true;
}

void Descriptor::releaseArena() noexcept {
  arena_->release();
  holdsArena_ = false;
}

Descriptor Descriptor::list(const std::vector<Descriptor>& items) {
  DescriptorBuilder builder;
  return builder.root(builder.list(items));
}

Descriptor Descriptor::record(const std::vector<DescriptorField>& fields) {
  DescriptorBuilder builder;
  return builder.root(builder.record(fields));
}

Descriptor Descriptor::userRecord(const std::vector<UserField>& fields) {
  if (fields.empty()) return record();
  DescriptorBuilder builder;
  std::vector<Descriptor> labelsAndValues;
  labelsAndValues.reserve(fields.size() * 2);
  for (const UserField& field : fields) {
    labelsAndValues.push_back(builder.text(std::u16string_view(field.label)));
    // node() takes no reference: the caller's fields keep the values' own trees alive until
    // builder.list() has copied them.
    labelsAndValues.push_back(field.value.node());
  }
  const DescriptorField userFields{userFieldsKeyword, builder.list(labelsAndValues)};
  return builder.root(builder.record({&userFields, 1}));
}

Descriptor Descriptor::text(std::u16string_view units) {
  DescriptorBuilder builder;
  return builder.root(builder.text(units));
}

std::optional<Descriptor> Descriptor::text(std::string_view utf8) {
  if (findInvalidUTF8(utf8)) return std::nullopt;
  DescriptorBuilder builder;
  return builder.root(builder.text(utf8));
}

std::optional<Descriptor> Descriptor::adoptText(std::string&& utf8) {
  if (findInvalidUTF8(utf8)) return std::nullopt;
  DescriptorBuilder builder;
  return builder.root(builder.adoptText(std::move(utf8)));
}

Descriptor Descriptor::date(std::string_view text) {
  DescriptorBuilder builder;
  return builder.root(builder.date(text));
}

std::u16string Descriptor::utf16() const {
  if (type_ != descriptorType::text) return {};
  if (storage_ == Storage::UTF16) return {static_cast<const char16_t*>(data_), count_};
  // The dereference relies on UTF8 storage holding well-formed text, which the static text()
  // checks and the builder demands.
  return *utf16FromUTF8({static_cast<const char*>(data_), count_});
}

std::optional<std::string> Descriptor::utf8Text() const {
  std::optional<std::string_view> view = utf8View();
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::string_view Descriptor::dateText() const noexcept {
  if (type_ != descriptorType::date) return {};
  return {static_cast<const char*>(data_), count_};
}

const Descriptor* Descriptor::field(FourCharCode keyword) const noexcept {
  // With duplicate keywords the first field wins. The pointer goes into the tree and is valid as
  // long as the tree is.
  for (const DescriptorField& candidate : fields())
    if (candidate.keyword == keyword) return &candidate.value;
  return nullptr;
}

bool operator==(const Descriptor& a, const Descriptor& b) noexcept {
  // Text that has a UTF-8 form is not stored as UTF-16, so different storage means different text.
  // Integer 2 and real 2.0 already differ by type.
  if (a.type_ != b.type_ || a.storage_ != b.storage_ || a.count_ != b.count_) return false;
  switch (a.storage_) {
    case Descriptor::Storage::Scalar:
      return std::bit_cast<uint64_t>(a.integer_) == std::bit_cast<uint64_t>(b.integer_);
    case Descriptor::Storage::Items: return std::ranges::equal(a.items(), b.items());
    case Descriptor::Storage::Fields: return std::ranges::equal(a.fields(), b.fields());
    // Empty text may have no data at all, which memcmp must not be given.
    case Descriptor::Storage::UTF8:
      return a.count_ == 0 || std::memcmp(a.data_, b.data_, a.count_) == 0;
    case Descriptor::Storage::UTF16:
      return a.count_ == 0 || std::memcmp(a.data_, b.data_, a.count_ * 2) == 0;
  }
  return false;
}

DescriptorBuilder::DescriptorBuilder() : arena_(new detail::DescriptorArena) {}

DescriptorBuilder::~DescriptorBuilder() { arena_->release(); }

Descriptor DescriptorBuilder::bytes(FourCharCode type, Descriptor::Storage storage,
                                    const void* data, size_t count, size_t unitSize) {
  Descriptor descriptor(type, storage);
  descriptor.count_ = count;
  // Empty text points at a static empty text: no view of it is ever null.
  static constexpr char16_t empty[1] = {};
  descriptor.data_ = empty;
  // Empty text takes no arena memory and leaves arena_ null, so any tree can take it as it is.
  if (count == 0) return descriptor;
  void* copy = arena_->allocate(count * unitSize);
  std::memcpy(copy, data, count * unitSize);
  descriptor.data_ = copy;
  descriptor.arena_ = arena_;
  return descriptor;
}

Descriptor DescriptorBuilder::text(std::string_view utf8) {
  return bytes(descriptorType::text, Descriptor::Storage::UTF8, utf8.data(), utf8.size(), 1);
}

Descriptor DescriptorBuilder::adoptText(std::string&& utf8) {
  if (utf8.empty()) return text(std::string_view());
  Descriptor descriptor(descriptorType::text, Descriptor::Storage::UTF8);
  descriptor.count_ = utf8.size();
  descriptor.data_ = arena_->keep(std::move(utf8));
  descriptor.arena_ = arena_;
  return descriptor;
}

Descriptor DescriptorBuilder::text(std::u16string_view units) {
  if (!hasLoneSurrogate(units)) return text(utf8FromUTF16(units));
  return bytes(descriptorType::text, Descriptor::Storage::UTF16, units.data(), units.size(), 2);
}

Descriptor DescriptorBuilder::date(std::string_view text) {
  return bytes(descriptorType::date, Descriptor::Storage::UTF8, text.data(), text.size(), 1);
}

// A node of this tree or a scalar goes as it is; anything else is copied into this tree.
Descriptor DescriptorBuilder::adopt(const Descriptor& descriptor) {
  // Without an arena there is nothing to copy: the node is a scalar, or an empty list, record or
  // text. node() also strips the reference, since a stored child that held one would keep the
  // count from ever reaching zero.
  if (!descriptor.arena_ || descriptor.arena_ == arena_) return descriptor.node();
  switch (descriptor.storage_) {
    case Descriptor::Storage::Items: return list(descriptor.items());
    case Descriptor::Storage::Fields: return record(descriptor.fields());
    case Descriptor::Storage::UTF8:
      return bytes(descriptor.type_, descriptor.storage_, descriptor.data_, descriptor.count_, 1);
    case Descriptor::Storage::UTF16:
      return bytes(descriptor.type_, descriptor.storage_, descriptor.data_, descriptor.count_, 2);
    case Descriptor::Storage::Scalar: break;
  }
  return descriptor.node();
}

Descriptor DescriptorBuilder::list(std::span<const Descriptor> items) {
  Descriptor list = Descriptor::list();
  if (items.empty()) return list;
  auto* copies = static_cast<Descriptor*>(arena_->allocate(items.size() * sizeof(Descriptor)));
  for (size_t i = 0; i < items.size(); ++i) new (copies + i) Descriptor(adopt(items[i]));
  list.count_ = items.size();
  list.data_ = copies;
  list.arena_ = arena_;
  return list;
}

Descriptor DescriptorBuilder::record(std::span<const DescriptorField> fields) {
  Descriptor record = Descriptor::record();
  if (fields.empty()) return record;
  auto* copies =
      static_cast<DescriptorField*>(arena_->allocate(fields.size() * sizeof(DescriptorField)));
  for (size_t i = 0; i < fields.size(); ++i)
    new (copies + i) DescriptorField{fields[i].keyword, adopt(fields[i].value)};
  record.count_ = fields.size();
  record.data_ = copies;
  record.arena_ = arena_;
  return record;
}

Descriptor DescriptorBuilder::closeList(const Open& list) {
  // Nodes from list.items upward belong to this list. With two items of the parent waiting and
  // three added since open(), the list takes places 2 to 4 and the stack shrinks back to 2.
  Descriptor made = this->list(std::span(items_).subspan(list.items));
  items_.resize(list.items);
  return made;
}

Descriptor DescriptorBuilder::closeRecord(const Open& record) {
  // The labels and values must become the 'usrf' list before the fields are copied into the tree;
  // this also takes them off items_.
  if (record.userFieldsAt) fields_[*record.userFieldsAt].value = closeList(record);
  Descriptor made = this->record(std::span(fields_).subspan(record.fields));
  fields_.resize(record.fields);
  return made;
}

}  // namespace tarn
