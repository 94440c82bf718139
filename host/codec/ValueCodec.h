#pragma once
// The Apple-event value codec: turns a command's descriptor into a Value and a Value into the
// descriptor of a reply, and supplies the codec's boolean and type values.
//
//   ValueCodec codec;                                  // one per command call
//   std::optional<Value> value = codec.unpack(command.directParameter().value());
//   Descriptor reply = codec.pack(Value::array({ValueCodec::sharedTrue()}));   // {true}
//   codec.pack(document, printer);     // the same reply printed as it is packed (a DescriptorSink)
//
// unpack gives nothing for a descriptor that no Value can hold: text with a lone surrogate, or
// a record whose 'usrf' field is not a list alternating label text and value.
//
// A ValueUnpacker is the same unpacking as a sink, for nodes that come one by one, such as
// source text as it is parsed, so that no descriptor tree is made on the way to the Value:
//
//   ValueUnpacker unpacker;
//   parseDescriptorText(R"({name:"Ann", tags:{1, 2}})", unpacker, error);
//   unpacker.value();                // the Dictionary that unpack gives for that record

#include <optional>
#include <string_view>
#include <vector>

#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorSink.h"
#include "values/Value.h"
#include "values/ValueArena.h"
#include "values/detail/Scratch.h"

namespace tarn {

class ValueCodec {
 public:
  // record -> Dictionary (user labels as String keys, other keywords as TypeValue keys, in
  // order), list -> Array, text -> String, 'long'/'comp' -> SignedInteger, 'doub' -> Real,
  // booleans -> the shared BooleanValues, 'type' -> TypeValue, 'null' -> Null, a date -> a
  // DateObject.
  std::optional<Value> unpack(const Descriptor& descriptor) const;

  // Dictionary -> record in key order (String keys as user labels, TypeValue keys as keywords),
  // Array -> list, String -> text, integers -> 'long' within 32 bits else 'comp' (an unsigned
  // one beyond 64 signed bits -> the nearest 'doub'), a Decimal written as a plain integer
  // within 64 bits (a 19-digit id) -> 'comp', Real and any other Decimal (one with a point or an
  // exponent, -0.0 keeping its sign) -> 'doub' (correctly rounded), Boolean Numbers and
  // BooleanValues -> booleans, TypeValue -> 'type', Null -> 'null', a DateObject -> a date. Any
  // other value goes as the text of its description.
  Descriptor pack(const Value& value) const;
  // Each String is checked to be well-formed UTF-8 as it is packed (one that is not is an
  // internal inconsistency), unless the caller knows every String of the value to be so
  // because it was checked as it was made, as the JSON reader checks each string it reads.
  enum class Strings { checked, checkedAlready };
  // The same descriptor's nodes, straight into whatever takes the reply, with no tree between.
  void pack(const Value& value, DescriptorSink& sink, Strings strings = Strings::checked) const;

  static Value sharedTrue() noexcept { return Value::sharedTrue(); }
  static Value sharedFalse() noexcept { return Value::sharedFalse(); }
  static Value typeValue(FourCharCode code) noexcept { return Value::typeValue(code); }
  static bool isBooleanValue(const Value& value) noexcept { return value.isBooleanValue(); }
  static bool isTypeValue(const Value& value) noexcept { return value.isTypeValue(); }
};

// The Value of the descriptor whose nodes it is sent, exactly as ValueCodec::unpack gives it
// for the tree those nodes make: a record's user labels and keyword fields as the tree holds
// them (the labels where the first of them stands), a 'usrf' field's pairs in its place. Made in
// one arena; the entries of the containers being built wait on shared stacks, each container
// counting as they come the entries that hold a reference to the arena, which it takes over
// without a walk over them; and an outer-most list takes the stack of its elements over as its
// own, with no copy.
class ValueUnpacker final : public DescriptorSink {
 public:
  // The Value once its one outer-most node has come whole; nothing when no Value can hold it.
  std::optional<Value> value() const;

  void openList() override { open(false); }
  void closeList() override;
  void openRecord() override { open(true); }
  void closeRecord() override;
  void keywordField(FourCharCode keyword) override;
  void userField(std::string_view label) override;
  // Inline for a parser that calls them directly (parseDescriptorText).
  void text(std::string_view utf8) override { add(arena_.string(utf8)); }
  void textUnits(std::u16string_view units) override;
  void integer(int64_t value) override { add(Value::signedInteger(value)); }
  void real(double value) override { add(Value::real(value)); }
  void boolean(bool value) override { add(Value::booleanValue(value)); }
  void type(FourCharCode code) override { add(Value::typeValue(code)); }
  void null() override { add(Value::null()); }
  void date(std::string_view text) override;

 private:
  struct Level {
    bool record = false;
    size_t first = 0;               // its first entry on elements_ or members_
    size_t laterKeywordsFirst = 0;  // its first on laterKeywords_
    bool userLabels = false;        // a user label has come
    Value key;                      // of the field whose value comes next
    bool userFields = false;        // that field is 'usrf'
    uint64_t arenaReferences = 0;   // held by its entries
  };

  void open(bool record);
  // An element of the list being built or the value of the record's field, inline; the rest
  // (the outer-most value, a 'usrf' field's pairs) out of line.
  [[gnu::always_inline]] void add(Value value);
  void addElsewhere(Value value);
  // Whether the value holds a reference to the arena (or to elsewhere, once a date has come);
  // the one shared empty container holds none.
  static bool holdsReference(const Value& value) noexcept {
    return value.holdsHeapObject() && !(value.isArray() && value.array().empty()) &&
           !(value.isDictionary() && value.dictionary().empty());
  }

  ValueArena arena_;
  detail::Scratch<Value> elements_{256, ValueArena::adoptionHeadroom};
  detail::Scratch<Member> members_{256};
  // Keyword fields that come after a record's first user label, which go after all its labels.
  detail::Scratch<Member> laterKeywords_{16};
  std::vector<Level> levels_;
  std::optional<Value> value_;
  // A value from elsewhere (a date) has come: from then on containers count their entries'
  // references by a walk over them, which finds such values.
  bool foreignValues_ = false;
  bool failed_ = false;
};

inline void ValueUnpacker::add(Value value) {
  if (levels_.empty()) [[unlikely]]
    return addElsewhere(std::move(value));
  Level& level = levels_.back();
  if (!level.record) {
    level.arenaReferences += holdsReference(value);
    elements_.push(std::move(value));
    return;
  }
  if (level.userFields) [[unlikely]]
    return addElsewhere(std::move(value));
  level.arenaReferences += holdsReference(level.key) + holdsReference(value);
  // A keyword field after the first user label goes after them all, where the tree has it.
  (level.key.isString() || !level.userLabels ? members_ : laterKeywords_)
      .push({std::move(level.key), std::move(value)});
}

}  // namespace tarn
