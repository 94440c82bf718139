/*
 * Takes a command's argument through three gates in order: its type, its unpacking to a Value,
 * then its own check; the first that fails decides the refusal. The type test works on the
 * descriptor, before anything is unpacked. The naming functions put a wanted type and a found
 * descriptor into words, which wrongTypeProblem joins into one sentence.
 */
#include "host/scripting/SuiteDefinition.h"

#include "host/codec/ValueCodec.h"

namespace tarn {

std::variant<Value, ArgumentRefusal> ArgumentDefinition::take(const Descriptor& given) const {
  using Reason = ArgumentRefusal::Reason;
  // An argument that counts by its presence skips only this test: its value is still unpacked and
  // held to the check, so the two later refusals can still come.
  if (!countsByPresence && !hasArgumentType(given, type)) return ArgumentRefusal{Reason::wrongType};
  std::optional<Value> value = ValueCodec().unpack(given);
  if (!value) return ArgumentRefusal{Reason::loneSurrogate};
  if (check)
    if (std::optional<std::string> problem = check(*value))
      return ArgumentRefusal{Reason::refusedByCheck, std::move(*problem)};
  return std::move(*value);
}

bool hasArgumentType(const Descriptor& descriptor, std::string_view type) {
  const FourCharCode code = descriptor.typeCode();
  if (type == "text") return code == descriptorType::text;
  if (type == "boolean")
    return code == descriptorType::trueValue || code == descriptorType::falseValue;
  if (type == "number")
    return code == descriptorType::integer32 || code == descriptorType::integer64 ||
           code == descriptorType::real;
  // {} is how AppleScript writes the empty record too.
  if (type == "record")
    return code == descriptorType::record ||
           (code == descriptorType::list && descriptor.items().empty());
  // "any" ends here, and so does a type string not listed above, which therefore accepts every
  // descriptor.
  return true;
}

std::string argumentTypeName(std::string_view type) {
  if (type == "text") return "text";
  if (type == "boolean") return "a boolean";
  if (type == "number") return "a number";
  if (type == "record") return "a record";
  return "a value";
}

std::string argumentKindName(const Descriptor& descriptor) {
  switch (descriptor.typeCode()) {
    case descriptorType::list: return "a list";
    case descriptorType::record: return "a record";
    case descriptorType::text: return "text";
    case descriptorType::integer32:
    case descriptorType::integer64: return "an integer";
    case descriptorType::real: return "a real";
    case descriptorType::trueValue:
    case descriptorType::falseValue: return "a boolean";
    case descriptorType::type:
      // Missing value comes as a type descriptor, so only its code tells it from other type
      // values.
      return descriptor.typeValue() == missingValueCode ? "missing value" : "a type value";
    case descriptorType::null: return "null";
    case descriptorType::date: return "a date";
  }
  return "a value";
}

std::string wrongTypeProblem(std::string_view type, std::string_view what,
                             const Descriptor& given) {
  return "expected " + argumentTypeName(type) + " for " + std::string(what) + ", found " +
         argumentKindName(given);
}

}  // namespace tarn
