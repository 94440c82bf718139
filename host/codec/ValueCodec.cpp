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

// Sends the nodes of one Value's descriptor to a sink, depth first. Made for the text printer
// too, whose calls are then direct and mostly inline.
template <typename Sink>
class Packer {
 public:
  Packer(Sink& sink, ValueCodec::Strings strings)
      : sink_(sink), checkStrings_(strings == ValueCodec::Strings::checked) {}

  // Inline in the walks over containers, so that a scalar costs no call of its own.
  [[gnu::always_inline]] void pack(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Null: sink_.null(); return;
      case ValueKind::String: sink_.text(checkedString(value.string())); return;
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
  // A String's text, checked unless the caller checked every String already.
  std::string_view checkedString(std::string_view utf8) const {
    return checkStrings_ ? checkedText(utf8) : utf8;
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

  // A small Decimal was read with a point or an exponent, a real whatever its value, and the
  // printer takes its own digits, which spares it the search for a real's; only a large one
  // (19 digits or more) may be an integer.
  void packDecimal(const Decimal& decimal) {
    if (decimal.isSmall()) {
      if constexpr (std::is_same_v<Sink, DescriptorTextPrinter>)
        sink_.realOfDecimal(decimal.toDouble(), decimal.mantissa(), decimal.exponent());
      else
        sink_.real(decimal.toDouble());
      return;
    }
    if (std::optional<int64_t> integer = decimal.integerValue())
      sink_.integer(*integer);
    else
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
      sink_.userField(checkedString(key.string()));
    } else {
      const std::string label = key.description();
      sink_.userField(checkedText(label));
    }
    pack(member.value);
  }

  Sink& sink_;
  bool checkStrings_;
};

}  // namespace

std::optional<Value> ValueCodec::unpack(const Descriptor& descriptor) const {
  ValueUnpacker unpacker;
  sendDescriptor(descriptor, unpacker);
  return unpacker.value();
}

std::optional<Value> ValueUnpacker::value() const {
  if (failed_ || !levels_.empty()) return std::nullopt;
  return value_;
}

void ValueUnpacker::open(bool record) {
  Level& level = levels_.emplace_back();
  level.record = record;
  level.first = record ? members_.size() : elements_.size();
  level.laterKeywordsFirst = laterKeywords_.size();
}

void ValueUnpacker::closeList() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (failed_) return;
  if (foreignValues_) return add(detail::takeArray(&arena_, elements_, level.first));
  if (levels_.empty()) {
    const size_t size = elements_.size();
    return add(arena_.adoptArray(elements_.releaseBlock(), size, level.arenaReferences));
  }
  Value array = arena_.takeArray(elements_.from(level.first), level.arenaReferences);
  elements_.dropMovedFrom(level.first);
  add(std::move(array));
}

void ValueUnpacker::closeRecord() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (failed_) return;
  for (Member& member : laterKeywords_.from(level.laterKeywordsFirst))
    members_.push(std::move(member));
  laterKeywords_.dropMovedFrom(level.laterKeywordsFirst);
  if (foreignValues_) return add(detail::takeDictionary(&arena_, members_, level.first));
  Value dictionary = arena_.takeDictionary(members_.from(level.first), level.arenaReferences);
  members_.dropMovedFrom(level.first);
  add(std::move(dictionary));
}

void ValueUnpacker::keywordField(FourCharCode keyword) {
  Level& level = levels_.back();
  level.key = ValueCodec::typeValue(keyword);
  level.userFields = keyword == userFieldsKeyword;
}

void ValueUnpacker::userField(std::string_view label) {
  Level& level = levels_.back();
  level.key = arena_.string(label);
  level.userLabels = true;
  level.userFields = false;
}

void ValueUnpacker::textUnits(std::u16string_view) { failed_ = true; }

void ValueUnpacker::date(std::string_view text) {
  foreignValues_ = true;
  add(Value::other(new DateObject(std::string(text))));
}

void ValueUnpacker::addElsewhere(Value value) {
  if (failed_) return;
  if (levels_.empty()) {
    value_ = std::move(value);
    return;
  }
  // A 'usrf' field's list of label text and value pairs joins the fields in its place.
  Level& level = levels_.back();
  detail::Scratch<Member>& fields = level.userLabels ? laterKeywords_ : members_;
  if (!value.isArray() || value.array().size() % 2 != 0) {
    failed_ = true;
    return;
  }
  const Array& pairs = value.array();
  for (size_t i = 0; i < pairs.size(); i += 2) {
    if (!pairs[i].isString()) {
      failed_ = true;
      return;
    }
    level.arenaReferences += holdsReference(pairs[i]) + holdsReference(pairs[i + 1]);
    fields.push({pairs[i], pairs[i + 1]});
  }
}

Descriptor ValueCodec::pack(const Value& value) const {
  DescriptorTreeSink tree;
  pack(value, tree);
  return tree.descriptor();
}

void ValueCodec::pack(const Value& value, DescriptorSink& sink, Strings strings) const {
  if (auto* printer = dynamic_cast<DescriptorTextPrinter*>(&sink))
    Packer<DescriptorTextPrinter>(*printer, strings).pack(value);
  else
    Packer<DescriptorSink>(sink, strings).pack(value);
}

}  // namespace tarn
