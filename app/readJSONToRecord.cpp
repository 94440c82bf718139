#include "app/readJSONToRecord.h"

#include "app/JSONReading.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace tarn {

ScriptResult readJSONToRecord::performDefaultImplementation() {
  ValueCodec codec;
  std::optional<Value> value;
  // Without a direct parameter there is nothing to read; text that has no UTF-8 form is read as
  // absent, which the reader reports itself.
  if (directParameter()) value = readJSONTelling(*this, directParameter()->utf8Text());
  if (!value) {
    systemLog("Failed to parse the JSON supplied by AppleScript");
    value = Value::string("");
  }
  return codec.pack(*value);
}

}  // namespace tarn
