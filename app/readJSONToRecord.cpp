#include "app/readJSONToRecord.h"

#include <sysexits.h>

#include "app/JSONReading.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace tarn {

ScriptResult readJSONToRecord::performDefaultImplementation() {
  ValueCodec codec;
  std::optional<Value> value;
  // Without a direct parameter there is nothing to read; text that has no UTF-8 form is read as
  // absent, which the reader reports itself. The reader reads the text where the parameter holds
  // it (as UTF-8), and the parameter goes as soon as the text is read.
  if (std::optional<Descriptor> parameter = takeDirectParameter())
    value = readJSONTelling(*this, parameter->utf8View());
  if (!value) {
    setFailureStatus(EX_DATAERR);
    systemLog("Failed to parse the JSON supplied by AppleScript");
    value = Value::string("");
  }
  return codec.pack(*value);
}

}  // namespace tarn
