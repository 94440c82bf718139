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

#include <optional>

#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorSink.h"
#include "values/Value.h"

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
  // The same descriptor's nodes, straight into whatever takes the reply, with no tree between.
  void pack(const Value& value, DescriptorSink& sink) const;

  static Value sharedTrue() noexcept { return Value::sharedTrue(); }
  static Value sharedFalse() noexcept { return Value::sharedFalse(); }
  static Value typeValue(FourCharCode code) noexcept { return Value::typeValue(code); }
  static bool isBooleanValue(const Value& value) noexcept { return value.isBooleanValue(); }
  static bool isTypeValue(const Value& value) noexcept { return value.isTypeValue(); }
};

}  // namespace tarn
