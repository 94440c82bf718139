#include "host/codec/ValueCodec.h"

#include <cstdint>
#include <vector>

#include "host/codec/DateObject.h"
#include "platform/AssertionHandler.h"
#include "host/text/TextEncoding.h"
#include "values/ValueArena.h"

namespace tarn {

namespace {

// Builds the Value of one descriptor in one arena; the entries of the containers being built
// wait on two stacks, so a container costs no allocation of its own.
class Unpacker {
 public:
  std::optional<Value> unpack(const Descriptor& descriptor) {
    switch (descriptor.typeCode()) {
      case descriptorType::list: return unpackList(descriptor);
      case descriptorType::record: return unpackRecord(descriptor);
      case descriptorType::text: {
        std::optional<std::string_view> text = descriptor.utf8View();
        if (!text) return std::nullopt;
        return arena_.string(*text);
      }
      case descriptorType::integer32:
      case descriptorType::integer64: return Value::signedInteger(descriptor.integer());
      case descriptorType::real: return Value::real(descriptor.real());
      case descriptorType::trueValue: return ValueCodec::sharedTrue();
      case descriptorType::falseValue: return ValueCodec::sharedFalse();
      case descriptorType::type: return ValueCodec::typeValue(descriptor.typeValue());
      case descriptorType::null: return Value::null();
      case descriptorType::date:
        return Value::other(new DateObject(std::string(descriptor.dateText())));
    }
    return std::nullopt;
  }

 private:
  std::optional<Value> unpackList(const Descriptor& list) {
    const size_t base = elements_.size();
    for (const Descriptor& item : list.items()) {
      std::optional<Value> element = unpack(item);
      if (!element) return std::nullopt;
      elements_.push_back(std::move(*element));
    }
    Value array = arena_.array(std::span(elements_).subspan(base));
    elements_.resize(base);
    return array;
  }

  // The label and value pairs of a 'usrf' field join the members in its place.
  bool unpackUserFields(const Descriptor& userFields) {
    if (userFields.typeCode() != descriptorType::list || userFields.items().size() % 2 != 0)
      return false;
    const auto items = userFields.items();
    for (size_t i = 0; i < items.size(); i += 2) {
      std::optional<std::string_view> label = items[i].utf8View();
      if (!label) return false;
      std::optional<Value> value = unpack(items[i + 1]);
      if (!value) return false;
      members_.push_back({arena_.string(*label), std::move(*value)});
    }
    return true;
  }

  std::optional<Value> unpackRecord(const Descriptor& record) {
    const size_t base = members_.size();
    for (const DescriptorField& field : record.fields()) {
      if (field.keyword == userFieldsKeyword) {
        if (!unpackUserFields(field.value)) return std::nullopt;
        continue;
      }
      std::optional<Value> value = unpack(field.value);
      if (!value) return std::nullopt;
      members_.push_back({Value::typeValue(field.keyword), std::move(*value)});
    }
    Value dictionary = arena_.dictionary(std::span(members_).subspan(base));
    members_.resize(base);
    return dictionary;
  }

  ValueArena arena_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

// Builds the descriptor of one Value in one tree, with the same two stacks as the Unpacker.
class Packer {
 public:
  Descriptor pack(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Null: return Descriptor::null();
      case ValueKind::String: return packText(value.string());
      case ValueKind::Number: return packNumber(value);
      case ValueKind::Array: return packArray(value.array());
      case ValueKind::Dictionary: return packDictionary(value.dictionary());
      case ValueKind::BooleanValue: return Descriptor::boolean(value.isSharedTrue());
      case ValueKind::TypeValue: return Descriptor::type(value.typeCode());
      case ValueKind::Other: break;
    }
    if (const auto* date = dynamic_cast<const DateObject*>(&value.other()))
      return builder_.date(date->text());
    return packText(value.description());
  }

  Descriptor root(const Descriptor& node) const { return builder_.root(node); }

 private:
  Descriptor packText(std::string_view utf8) {
    if (findInvalidUTF8(utf8))
      AssertionHandler::handleFailure("-[ValueCodec pack:]", nullptr, "host/codec/ValueCodec",
                                      __LINE__, "String is not well-formed UTF-8");
    return builder_.text(utf8);
  }

  static Descriptor packNumber(const Value& number) {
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

  Descriptor packArray(const Array& array) {
    const DescriptorBuilder::Open list = builder_.open();
    for (const Value& element : array) builder_.addItem(pack(element));
    return builder_.closeList(list);
  }

  // Keyword fields keep their places; user labels gather in one 'usrf' field where the first of
  // them stands, as a record written in source text is read.
  Descriptor packDictionary(const Dictionary& dictionary) {
    DescriptorBuilder::Open record = builder_.open();
    for (const Member& member : dictionary) {
      const Value& key = member.key;
      if (key.isTypeValue() && key.typeCode() != userFieldsKeyword) {
        builder_.addField(key.typeCode(), pack(member.value));
        continue;
      }
      Descriptor label = packText(key.isString() ? key.string() : key.description());
      builder_.addUserField(record, std::move(label), pack(member.value));
    }
    return builder_.closeRecord(record);
  }

  DescriptorBuilder builder_;
};

}  // namespace

std::optional<Value> ValueCodec::unpack(const Descriptor& descriptor) const {
  return Unpacker().unpack(descriptor);
}

Descriptor ValueCodec::pack(const Value& value) const {
  Packer packer;
  return packer.root(packer.pack(value));
}

}  // namespace tarn
