#include "host/codec/Descriptor.h"

#include <bit>
#include <cstdint>

#include "platform/TextEncoding.h"

namespace tarn {

Descriptor::Descriptor(FourCharCode type, Data data) : type_(type), data_(std::move(data)) {}

Descriptor Descriptor::list() { return list(std::vector<Descriptor>()); }

Descriptor Descriptor::record() { return record(std::vector<DescriptorField>()); }

Descriptor Descriptor::list(std::vector<Descriptor> items) {
  return Descriptor(descriptorType::list, std::move(items));
}

Descriptor Descriptor::record(std::vector<DescriptorField> fields) {
  return Descriptor(descriptorType::record, std::move(fields));
}

Descriptor Descriptor::userRecord(std::vector<UserField> fields) {
  if (fields.empty()) return record();
  std::vector<Descriptor> labelsAndValues;
  labelsAndValues.reserve(fields.size() * 2);
  for (UserField& field : fields) {
    labelsAndValues.push_back(text(std::move(field.label)));
    labelsAndValues.push_back(std::move(field.value));
  }
  std::vector<DescriptorField> keywordFields;
  keywordFields.push_back({userFieldsKeyword, list(std::move(labelsAndValues))});
  return record(std::move(keywordFields));
}

Descriptor Descriptor::text(std::u16string units) {
  return Descriptor(descriptorType::text, std::move(units));
}

std::optional<Descriptor> Descriptor::text(std::string_view utf8) {
  std::optional<std::u16string> units = utf16FromUTF8(utf8);
  if (!units) return std::nullopt;
  return text(std::move(*units));
}

Descriptor Descriptor::integer(int64_t value) {
  bool fits32 = value >= INT32_MIN && value <= INT32_MAX;
  return Descriptor(fits32 ? descriptorType::integer32 : descriptorType::integer64, value);
}

Descriptor Descriptor::real(double value) { return Descriptor(descriptorType::real, value); }

Descriptor Descriptor::boolean(bool value) {
  return Descriptor(value ? descriptorType::trueValue : descriptorType::falseValue, {});
}

Descriptor Descriptor::type(FourCharCode code) { return Descriptor(descriptorType::type, code); }

Descriptor Descriptor::null() { return Descriptor(descriptorType::null, {}); }

Descriptor Descriptor::date(std::string text) {
  return Descriptor(descriptorType::date, std::move(text));
}

std::optional<std::string> Descriptor::utf8Text() const {
  if (type_ != descriptorType::text || hasLoneSurrogate(utf16())) return std::nullopt;
  return utf8FromUTF16(utf16());
}

const Descriptor* Descriptor::field(FourCharCode keyword) const {
  for (const DescriptorField& candidate : fields())
    if (candidate.keyword == keyword) return &candidate.value;
  return nullptr;
}

bool operator==(const Descriptor& a, const Descriptor& b) {
  if (a.type_ != b.type_) return false;
  if (a.type_ == descriptorType::real)
    return std::bit_cast<uint64_t>(a.real()) == std::bit_cast<uint64_t>(b.real());
  return a.data_ == b.data_;
}

}  // namespace tarn
