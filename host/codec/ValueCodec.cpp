#include "host/codec/ValueCodec.h"

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/codec/DateObject.h"
#include "host/codec/DescriptorTextPrinter.h"
#include "host/text/TextEncoding.h"
#include "platform/AssertionHandler.h"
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

// Sends the nodes of one Value's descriptor to a sink, depth first. Made for the text printer
// too, whose calls are then direct and mostly inline.
template <typename Sink>
class Packer {
 public:
  explicit Packer(Sink& sink) : sink_(sink) {}

  // Inline in the walks over containers, so that a scalar costs no call of its own.
  [[gnu::always_inline]] void pack(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Null: sink_.null(); return;
      case ValueKind::String: sink_.text(checkedText(value.string())); return;
      case ValueKind::Number: packNumber(value); return;
      case ValueKind::Array: packArray(value.array()); return;
      case ValueKind::Dictionary: packDictionary(value.dictionary()); return;
      case ValueKind::BooleanValue: sink_.boolean(value.isSharedTrue()); return;
      case ValueKind::TypeValue: sink_.type(value.typeCode()); return;
      case ValueKind::Other: break;
    }
    packOther(value);
  }

 private:
  void packOther(const Value& other) {
    if (const auto* date = dynamic_cast<const DateObject*>(&other.other())) {
      sink_.date(date->text());
      return;
    }
    sink_.text(checkedText(other.description()));
  }

  static std::string_view checkedText(std::string_view utf8) {
    if (!isShortASCII(utf8) && findInvalidUTF8(utf8))
      AssertionHandler::handleFailure("-[ValueCodec pack:]", nullptr, "host/codec/ValueCodec",
                                      __LINE__, "String is not well-formed UTF-8");
    return utf8;
  }

  [[gnu::always_inline]] void packNumber(const Value& number) {
    switch (number.numberKind()) {
      case NumberKind::SignedInteger: sink_.integer(number.signedInteger()); return;
      case NumberKind::UnsignedInteger:
        if (number.unsignedInteger() <= uint64_t(INT64_MAX))
          sink_.integer(int64_t(number.unsignedInteger()));
        else
          sink_.real(double(number.unsignedInteger()));
        return;
      case NumberKind::Real: sink_.real(number.real()); return;
      case NumberKind::Decimal:
        // An id of 19 digits is an integer still, not its nearest real.
        packDecimal(number.decimal());
        return;
      case NumberKind::Boolean: sink_.boolean(number.boolean()); return;
    }
  }

  // The printer takes a small Decimal's own digits, which spares it the search for a real's.
  void packDecimal(const Decimal& decimal) {
    if (std::optional<int64_t> integer = decimal.integerValue()) {
      sink_.integer(*integer);
      return;
    }
    if constexpr (std::is_same_v<Sink, DescriptorTextPrinter>) {
      if (decimal.isSmall()) {
        sink_.realOfDecimal(decimal.toDouble(), decimal.mantissa(), decimal.exponent());
        return;
      }
    }
    sink_.real(decimal.toDouble());
  }

  [[gnu::noinline]] void packArray(const Array& array) {
    sink_.openList();
    for (const Value& element : array) pack(element);
    sink_.closeList();
  }

  static bool isKeyword(const Value& key) {
    return key.isTypeValue() && key.typeCode() != userFieldsKeyword;
  }

  // Keyword fields keep their places; user labels gather in one 'usrf' field where the first of
  // them stands, as a record written in source text is read.
  [[gnu::noinline]] void packDictionary(const Dictionary& dictionary) {
    sink_.openRecord();
    const std::span<const Member> members = dictionary.members();
    bool labelsSent = false;
    for (size_t i = 0; i < members.size(); ++i) {
      if (isKeyword(members[i].key)) {
        sink_.keywordField(members[i].key.typeCode());
        pack(members[i].value);
        continue;
      }
      if (std::exchange(labelsSent, true)) continue;
      for (size_t j = i; j < members.size(); ++j)
        if (!isKeyword(members[j].key)) packUserField(members[j]);
    }
    sink_.closeRecord();
  }

  void packUserField(const Member& member) {
    const Value& key = member.key;
    if (key.isString()) {
      sink_.userField(checkedText(key.string()));
    } else {
      const std::string label = key.description();
      sink_.userField(checkedText(label));
    }
    pack(member.value);
  }

  Sink& sink_;
};

}  // namespace

std::optional<Value> ValueCodec::unpack(const Descriptor& descriptor) const {
  return Unpacker().unpack(descriptor);
}

Descriptor ValueCodec::pack(const Value& value) const {
  DescriptorTreeSink tree;
  pack(value, tree);
  return tree.descriptor();
}

void ValueCodec::pack(const Value& value, DescriptorSink& sink) const {
  if (auto* printer = dynamic_cast<DescriptorTextPrinter*>(&sink))
    Packer<DescriptorTextPrinter>(*printer).pack(value);
  else
    Packer<DescriptorSink>(sink).pack(value);
}

}  // namespace tarn
