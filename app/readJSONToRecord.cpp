#include "app/readJSONToRecord.h"

#include "app/JSONReading.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace tarn {

ScriptResult readJSONToRecord::performDefaultImplementation() {
  ValueCodec codec;
  std::optional<Value> value;
  // Without a direct parameter there is nothing to read; text that has no UTF-8 form is read as
  // absent, which the reader reports itself. Each form of the document goes once the next is made:
  // the UTF-16 parameter once its UTF-8 text is taken, the text once it is read.
  if (std::optional<Descriptor> parameter = takeDirectParameter()) {
    std::optional<std::string> json = parameter->utf8Text();
    parameter.reset();
    value = readJSONTelling(*this, json);
  }
  if (!value) {
    systemLog("Failed to parse the JSON supplied by AppleScript");
    value = Value::string("");
  }
  return codec.pack(*value);
}

}  // namespace tarn
