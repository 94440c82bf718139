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
// Text ('utxt') is held as UTF-16 code units, as Apple events hold it, so it may contain what no
// String can (a lone surrogate); utf8Text() then gives nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

class Descriptor;
struct DescriptorField;
struct UserField;

class Descriptor {
 public:
  static Descriptor list();
  static Descriptor list(std::vector<Descriptor> items);
  // Keyword fields in the given order.
  static Descriptor record();
  static Descriptor record(std::vector<DescriptorField> fields);
  // A record of user labels only; no fields at all when there are none.
  static Descriptor userRecord(std::vector<UserField> fields);
  static Descriptor text(std::u16string units);
  // Nothing when the bytes are not well-formed UTF-8.
  static std::optional<Descriptor> text(std::string_view utf8);
  // 'long' when the value fits 32 bits, else 'comp'.
  static Descriptor integer(int64_t value);
  static Descriptor real(double value);
  static Descriptor boolean(bool value);
  static Descriptor type(FourCharCode code);
  static Descriptor missingValue();
  static Descriptor null();
  // A date keeps the text it was written with.
  static Descriptor date(std::string text);

  FourCharCode typeCode() const noexcept { return type_; }

  // Each accessor below requires its type.
  const std::vector<Descriptor>& items() const { return std::get<std::vector<Descriptor>>(data_); }
  const std::vector<DescriptorField>& fields() const {
    return std::get<std::vector<DescriptorField>>(data_);
  }
  const std::u16string& utf16() const { return std::get<std::u16string>(data_); }
  // The text as UTF-8; nothing when the descriptor is not text or holds a lone surrogate.
  std::optional<std::string> utf8Text() const;
  int64_t integer() const { return std::get<int64_t>(data_); }
  double real() const { return std::get<double>(data_); }
  bool boolean() const noexcept { return type_ == descriptorType::trueValue; }
  FourCharCode typeValue() const { return std::get<FourCharCode>(data_); }
  const std::string& dateText() const { return std::get<std::string>(data_); }
  // A record's field for the keyword, or nothing.
  const Descriptor* field(FourCharCode keyword) const;

  // Same type and data; reals compare by their bits, so NaN equals itself and -0.0 is not 0.0.
  friend bool operator==(const Descriptor& a, const Descriptor& b);

 private:
  using Data = std::variant<std::monostate, std::vector<Descriptor>, std::vector<DescriptorField>,
                            std::u16string, int64_t, double, FourCharCode, std::string>;
  Descriptor(FourCharCode type, Data data);

  FourCharCode type_;
  Data data_;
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

// Out of the class, as are the empty list and record and the constructor: making a Descriptor
// needs DescriptorField complete (clang insists), even in a default argument.
inline Descriptor Descriptor::missingValue() { return type(missingValueCode); }

}  // namespace tarn
