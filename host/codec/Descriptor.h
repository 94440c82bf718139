#pragma once
// An Apple-event descriptor: a four-character type code and its data, the form in which a script's
// value arrives as a command's direct parameter and in which a reply goes back.
//
//   Descriptor tags = Descriptor::list({*Descriptor::text("x"), Descriptor::integer(2)});
//   Descriptor ann =
//       Descriptor::userRecord({{u"name", *Descriptor::text("Ann")}, {u"tags", tags}});
//   ann.typeCode() == fourCharCode("reco");            // user labels live under 'usrf'
//   ann.field(fourCharCode("usrf"))->items().size();   // 4: label, value, label, value
//
// Text ('utxt') is UTF-16 code units, as Apple events hold it, so it may contain what no String
// can (a lone surrogate); utf8Text() then gives nothing. Text that has a UTF-8 form is kept as
// UTF-8 (as it arrived, or converted once when it arrived as UTF-16), so a command that reads
// the text as UTF-8 and a reply printed as source text convert nothing.
//
// A tree lives in one arena: its nodes, their children side by side, and its text. A Descriptor
// that a caller holds keeps the arena alive (a copy of a child too); the nodes inside it do not.
// It is simpler than values/ValueArena, on purpose: a Value may be copied out of its tree at any
// node, so each arena block there carries a mark for Value's counting to find; a descriptor
// tree needs only the one count that its holders share.
// DescriptorBuilder makes such a tree without an allocation per node:
//
//   DescriptorBuilder builder;
//   std::vector<Descriptor> items{builder.text("x"), Descriptor::integer(2)};
//   Descriptor list = builder.root(builder.list(items));

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/Value.h"

namespace tarn {

namespace descriptorType {
inline constexpr FourCharCode list = fourCharCode("list");
inline constexpr FourCharCode record = fourCharCode("reco");
inline constexpr FourCharCode text = fourCharCode("utxt");
inline constexpr FourCharCode integer32 = fourCharCode("long");
inline constexpr FourCharCode integer64 = fourCharCode("comp");
inline constexpr FourCharCode real = fourCharCode("doub");
inline constexpr FourCharCode trueValue = fourCharCode("true");
inline constexpr FourCharCode falseValue = fourCharCode("fals");
inline constexpr FourCharCode type = fourCharCode("type");
inline constexpr FourCharCode null = fourCharCode("null");
inline constexpr FourCharCode date = fourCharCode("ldt ");
}  // namespace descriptorType

// The record keyword under which user labels go, as a list alternating label text and value.
inline constexpr FourCharCode userFieldsKeyword = fourCharCode("usrf");

namespace detail {
class DescriptorArena;
}

class Descriptor;
struct DescriptorField;
struct UserField;

class Descriptor {
 public:
  static Descriptor list() noexcept { return Descriptor(descriptorType::list, Storage::Items); }
  static Descriptor list(const std::vector<Descriptor>& items);
  // Keyword fields in the given order.
  static Descriptor record() noexcept {
    return Descriptor(descriptorType::record, Storage::Fields);
  }
  static Descriptor record(const std::vector<DescriptorField>& fields);
  // A record of user labels only; no fields at all when there are none.
  static Descriptor userRecord(const std::vector<UserField>& fields);
  static Descriptor text(std::u16string_view units);
  // Nothing when the bytes are not well-formed UTF-8.
  static std::optional<Descriptor> text(std::string_view utf8);
  // The same, keeping the text's own bytes rather than a copy (a document read whole); on
  // failure the text is left as it was.
  static std::optional<Descriptor> adoptText(std::string&& utf8);
  // 'long' when the value fits 32 bits, else 'comp'.
  static Descriptor integer(int64_t value) noexcept {
    const bool fits32 = value >= INT32_MIN && value <= INT32_MAX;
    Descriptor descriptor(fits32 ? descriptorType::integer32 : descriptorType::integer64,
                          Storage::Scalar);
    descriptor.integer_ = value;
    return descriptor;
  }
  static Descriptor real(double value) noexcept {
    Descriptor descriptor(descriptorType::real, Storage::Scalar);
    descriptor.real_ = value;
    return descriptor;
  }
  static Descriptor boolean(bool value) noexcept {
    return Descriptor(value ? descriptorType::trueValue : descriptorType::falseValue,
                      Storage::Scalar);
  }
  static Descriptor type(FourCharCode code) noexcept {
    Descriptor descriptor(descriptorType::type, Storage::Scalar);
    descriptor.code_ = code;
    return descriptor;
  }
  static Descriptor missingValue() noexcept { return type(missingValueCode); }
  static Descriptor null() noexcept { return Descriptor(); }
  // A date keeps the text it was written with.
  static Descriptor date(std::string_view text);

  // null
  Descriptor() noexcept : Descriptor(descriptorType::null, Storage::Scalar) {}
  Descriptor(const Descriptor& other) noexcept {
    copyFields(other);
    if (arena_) retain();
  }
  Descriptor(Descriptor&& other) noexcept {
    copyFields(other);
    holdsArena_ = std::exchange(other.holdsArena_, false);
  }
  Descriptor& operator=(const Descriptor& other) noexcept {
    if (this != &other) *this = Descriptor(other);
    return *this;
  }
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this == &other) return *this;
    release();
    copyFields(other);
    holdsArena_ = std::exchange(other.holdsArena_, false);
    return *this;
  }
  ~Descriptor() { release(); }

  FourCharCode typeCode() const noexcept { return type_; }

  // Each accessor below requires its type; on another it gives nothing (empty, zero).
  std::span<const Descriptor> items() const noexcept {
    if (storage_ != Storage::Items || count_ == 0) return {};
    return {static_cast<const Descriptor*>(data_), count_};
  }
  inline std::span<const DescriptorField> fields() const noexcept;
  std::u16string utf16() const;
  // The text as UTF-8; nothing when the descriptor is not text or holds a lone surrogate.
  std::optional<std::string> utf8Text() const;
  // The same, without a copy; the view lives as long as the tree.
  std::optional<std::string_view> utf8View() const noexcept {
    if (type_ != descriptorType::text || storage_ != Storage::UTF8) return std::nullopt;
    return std::string_view(static_cast<const char*>(data_), count_);
  }
  int64_t integer() const noexcept { return storage_ == Storage::Scalar ? integer_ : 0; }
  double real() const noexcept { return storage_ == Storage::Scalar ? real_ : 0; }
  bool boolean() const noexcept { return type_ == descriptorType::trueValue; }
  FourCharCode typeValue() const noexcept { return storage_ == Storage::Scalar ? code_ : 0; }
  std::string_view dateText() const noexcept;
  // A record's field for the keyword, or nothing.
  const Descriptor* field(FourCharCode keyword) const noexcept;

  // Same type and data; reals compare by their bits, so NaN equals itself and -0.0 is not 0.0.
  friend bool operator==(const Descriptor& a, const Descriptor& b) noexcept;

 private:
  friend class DescriptorBuilder;
  enum class Storage : uint8_t { Scalar, Items, Fields, UTF8, UTF16 };

  Descriptor(FourCharCode type, Storage storage) noexcept : type_(type), storage_(storage) {}
  // A copy of the fields that holds no reference to the arena, as the nodes inside it are.
  Descriptor node() const noexcept {
    Descriptor copy(type_, storage_);
    copy.copyFields(*this);
    return copy;
  }
  void copyFields(const Descriptor& other) noexcept {
    type_ = other.type_;
    storage_ = other.storage_;
    count_ = other.count_;
    integer_ = other.integer_;
    arena_ = other.arena_;
  }
  void retain() noexcept;
  void release() noexcept {
    if (holdsArena_) releaseArena();
  }
  void releaseArena() noexcept;

  FourCharCode type_;
  Storage storage_;
  bool holdsArena_ = false;
  size_t count_ = 0;  // items, fields or code units (bytes for UTF-8)
  union {
    int64_t integer_ = 0;
    double real_;
    FourCharCode code_;
    const void* data_;
  };
  detail::DescriptorArena* arena_ = nullptr;
};

struct DescriptorField {
  FourCharCode keyword;
  Descriptor value;
  friend bool operator==(const DescriptorField&, const DescriptorField&) = default;
};

inline std::span<const DescriptorField> Descriptor::fields() const noexcept {
  if (storage_ != Storage::Fields || count_ == 0) return {};
  return {static_cast<const DescriptorField*>(data_), count_};
}

struct UserField {
  std::u16string label;
  Descriptor value;
};

// Makes one tree in one arena. What it gives are nodes of that tree, valid while the builder or
// a root made by root() lives; root() gives the Descriptor that a caller may keep.
class DescriptorBuilder {
 public:
  DescriptorBuilder();
  DescriptorBuilder(const DescriptorBuilder&) = delete;
  DescriptorBuilder& operator=(const DescriptorBuilder&) = delete;
  ~DescriptorBuilder();

  // The bytes must be well-formed UTF-8.
  Descriptor text(std::string_view utf8);
  // The same, keeping the string's bytes in the tree without a copy.
  Descriptor adoptText(std::string&& utf8);
  Descriptor text(std::u16string_view units);
  Descriptor date(std::string_view text);
  // Items and fields are copied side by side; a descriptor from another tree is copied whole.
  Descriptor list(std::span<const Descriptor> items);
  Descriptor record(std::span<const DescriptorField> fields);
  Descriptor root(const Descriptor& node) const noexcept { return node; }

  // Containers whose items arrive one by one, depth first: a container opened later closes
  // first, and the items of all open ones wait on two stacks that every level shares. A record's
  // user labels gather in one 'usrf' field where the first of them stands.
  //
  //   DescriptorBuilder::Open ann = builder.open();
  //   builder.addUserField(ann, builder.text("name"), builder.text("Ann"));
  //   Descriptor record = builder.closeRecord(ann);   // {name:"Ann"}
  struct Open {
    size_t items;
    size_t fields;
    std::optional<size_t> userFieldsAt;  // the 'usrf' field's place, once a user label came
  };
  Open open() const noexcept { return {items_.size(), fields_.size(), std::nullopt}; }
  void addItem(Descriptor item) { items_.push_back(std::move(item)); }
  void addField(FourCharCode keyword, Descriptor value) {
    fields_.push_back({keyword, std::move(value)});
  }
  void addUserField(Open& record, Descriptor label, Descriptor value) {
    if (!record.userFieldsAt) {
      record.userFieldsAt = fields_.size();
      fields_.push_back({userFieldsKeyword, Descriptor::list()});
    }
    items_.push_back(std::move(label));
    items_.push_back(std::move(value));
  }
  Descriptor closeList(const Open& list);
  Descriptor closeRecord(const Open& record);

 private:
  Descriptor adopt(const Descriptor& descriptor);
  Descriptor bytes(FourCharCode type, Descriptor::Storage storage, const void* data, size_t count,
                   size_t unitSize);

  detail::DescriptorArena* arena_;
  std::vector<Descriptor> items_;
  std::vector<DescriptorField> fields_;
};

}  // namespace tarn
