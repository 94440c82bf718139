/*
 * Prints a script's date through the descriptor text form and compares two dates by exact text,
 * not by moment.
 */
#include "host/codec/DateObject.h"

#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorText.h"

namespace tarn {

std::string DateObject::description() const { return descriptorText(Descriptor::date(text_)); }

bool DateObject::equals(const OtherObject& other) const {
  const auto* date = dynamic_cast<const DateObject*>(&other);
  return date && date->text_ == text_;
}

}  // namespace tarn
