#include "host/codec/ValueCodec.h"

#include <cstdint>
#include <vector>

#include "host/codec/DateObject.h"
#include "platform/AssertionHandler.h"

namespace tarn {

namespace {

std::optional<Value> unpackList(const ValueCodec& codec, const Descriptor& list) {
  std::vector<Value> elements;
  elements.reserve(list.items().size());
  for (const Descriptor& item : list.items()) {
    std::optional<Value> element = codec.unpack(item);
    if (!element) return std::nullopt;
    elements.push_back(std::move(*element));
  }
  return Value::array(elements);
}

// The label and value pairs of a 'usrf' field join the members in its place.
bool unpackUserFields(const ValueCodec& codec, const Descriptor& userFields,
                      std::vector<Member>& members) {
  if (userFields.typeCode() != descriptorType::list || userFields.items().size() % 2 != 0)
    return false;
  const auto& items = userFields.items();
  for (size_t i = 0; i < items.size(); i += 2) {
    if (items[i].typeCode() != descriptorType::text) return false;
    std::optional<std::string> label = items[i].utf8Text();
    std::optional<Value> value = codec.unpack(items[i + 1]);
    if (!label || !value) return false;
    members.push_back({Value::string(*label), std::move(*value)});
  }
  return true;
}

std::optional<Value> unpackRecord(const ValueCodec& codec, const Descriptor& record) {
  std::vector<Member> members;
  for (const DescriptorField& field : record.fields()) {
    if (field.keyword == userFieldsKeyword) {
      if (!unpackUserFields(codec, field.value, members)) return std::nullopt;
      continue;
    }
    std::optional<Value> value = codec.unpack(field.value);
    if (!value) return std::nullopt;
    members.push_back({Value::typeValue(field.keyword), std::move(*value)});
  }
  return Value::dictionary(members);
}

Descriptor packText(std::string_view utf8) {
  std::optional<Descriptor> text = Descriptor::text(utf8);
  if (!text)
    AssertionHandler::handleFailure("-[ValueCodec pack:]", nullptr, "host/codec/ValueCodec",
                                    __LINE__, "String is not well-formed UTF-8");
  return std::move(*text);
}

Descriptor packNumber(const Value& number) {
  switch (number.numberKind()) {
    case NumberKind::SignedInteger: return Descriptor::integer(number.signedInteger());
    case NumberKind::UnsignedInteger:
      if (number.unsignedInteger() <= uint64_t(INT64_MAX))
        return Descriptor::integer(int64_t(number.unsignedInteger()));
      return Descriptor::real(double(number.unsignedInteger()));
    case NumberKind::Real: return Descriptor::real(number.real());
    case NumberKind::Decimal: return Descriptor::real(number.decimal().toDouble());
    case NumberKind::Boolean: return Descriptor::boolean(number.boolean());
  }
  return Descriptor::null();
}

// Keyword fields keep their places; user labels gather in one 'usrf' field where the first of
// them stands, as a record written in source text is read.
Descriptor packDictionary(const ValueCodec& codec, const Dictionary& dictionary) {
  std::vector<DescriptorField> fields;
  std::vector<Descriptor> userFields;
  std::optional<size_t> userFieldsAt;
  for (const Member& member : dictionary) {
    const Value& key = member.key;
    if (key.isTypeValue() && key.typeCode() != userFieldsKeyword) {
      fields.push_back({key.typeCode(), codec.pack(member.value)});
      continue;
    }
    if (!userFieldsAt) {
      userFieldsAt = fields.size();
      fields.push_back({userFieldsKeyword, Descriptor::list()});
    }
    userFields.push_back(packText(key.isString() ? key.string() : key.description()));
    userFields.push_back(codec.pack(member.value));
  }
  if (userFieldsAt) fields[*userFieldsAt].value = Descriptor::list(std::move(userFields));
  return Descriptor::record(std::move(fields));
}

}  // namespace

std::optional<Value> ValueCodec::unpack(const Descriptor& descriptor) const {
  switch (descriptor.typeCode()) {
    case descriptorType::list: return unpackList(*this, descriptor);
    case descriptorType::record: return unpackRecord(*this, descriptor);
    case descriptorType::text: {
      std::optional<std::string> text = descriptor.utf8Text();
      if (!text) return std::nullopt;
      return Value::string(*text);
    }
    case descriptorType::integer32:
    case descriptorType::integer64: return Value::signedInteger(descriptor.integer());
    case descriptorType::real: return Value::real(descriptor.real());
    case descriptorType::trueValue: return sharedTrue();
    case descriptorType::falseValue: return sharedFalse();
    case descriptorType::type: return typeValue(descriptor.typeValue());
    case descriptorType::null: return Value::null();
    case descriptorType::date: return Value::other(new DateObject(descriptor.dateText()));
  }
  return std::nullopt;
}

Descriptor ValueCodec::pack(const Value& value) const {
  switch (value.kind()) {
    case ValueKind::Null: return Descriptor::null();
    case ValueKind::String: return packText(value.string());
    case ValueKind::Number: return packNumber(value);
    case ValueKind::Array: {
      std::vector<Descriptor> items;
      items.reserve(value.array().size());
      for (const Value& element : value.array()) items.push_back(pack(element));
      return Descriptor::list(std::move(items));
    }
    case ValueKind::Dictionary: return packDictionary(*this, value.dictionary());
    case ValueKind::BooleanValue: return Descriptor::boolean(value.isSharedTrue());
    case ValueKind::TypeValue: return Descriptor::type(value.typeCode());
    case ValueKind::Other: break;
  }
  if (const auto* date = dynamic_cast<const DateObject*>(&value.other()))
    return Descriptor::date(date->text());
  return packText(value.description());
}

}  // namespace tarn
