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
  static Descriptor list();
  static Descriptor list(const std::vector<Descriptor>& items);
  // Keyword fields in the given order.
  static Descriptor record();
  static Descriptor record(const std::vector<DescriptorField>& fields);
  // A record of user labels only; no fields at all when there are none.
  static Descriptor userRecord(const std::vector<UserField>& fields);
  static Descriptor text(std::u16string_view units);
  // Nothing when the bytes are not well-formed UTF-8.
  static std::optional<Descriptor> text(std::string_view utf8);
  // 'long' when the value fits 32 bits, else 'comp'.
  static Descriptor integer(int64_t value) noexcept;
  static Descriptor real(double value) noexcept;
  static Descriptor boolean(bool value) noexcept;
  static Descriptor type(FourCharCode code) noexcept;
  static Descriptor missingValue() noexcept { return type(missingValueCode); }
  static Descriptor null() noexcept;
  // A date keeps the text it was written with.
  static Descriptor date(std::string_view text);

  // null
  Descriptor() noexcept : Descriptor(descriptorType::null, Storage::Scalar) {}
  Descriptor(const Descriptor& other) noexcept;
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(const Descriptor& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();

  FourCharCode typeCode() const noexcept { return type_; }

  // Each accessor below requires its type; on another it gives nothing (empty, zero).
  std::span<const Descriptor> items() const noexcept;
  std::span<const DescriptorField> fields() const noexcept;
  std::u16string utf16() const;
  // The text as UTF-8; nothing when the descriptor is not text or holds a lone surrogate.
  std::optional<std::string> utf8Text() const;
  // The same, without a copy; the view lives as long as the tree.
  std::optional<std::string_view> utf8View() const noexcept;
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
  // A node of the arena's tree that holds no reference to it.
  Descriptor node() const noexcept;
  void release() noexcept;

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
  Descriptor text(std::u16string_view units);
  Descriptor date(std::string_view text);
  // Items and fields are copied side by side; a descriptor from another tree is copied whole.
  Descriptor list(std::span<const Descriptor> items);
  Descriptor record(std::span<const DescriptorField> fields);
  Descriptor root(const Descriptor& node) const noexcept { return node; }

 private:
  Descriptor adopt(const Descriptor& descriptor);
  Descriptor bytes(FourCharCode type, Descriptor::Storage storage, const void* data, size_t count,
                   size_t unitSize);

  detail::DescriptorArena* arena_;
};

}  // namespace tarn
