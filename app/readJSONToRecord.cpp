#include "app/readJSONToRecord.h"

#include <sysexits.h>

#include "app/JSONReading.h"
#include "platform/SystemLog.h"

namespace tarn {

ScriptResult readJSONToRecord::performDefaultImplementation() {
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
  // The host packs the value with the codec straight into where the reply goes: the reply's text
  // form for tarn, a descriptor only where a caller asks for one. The reader checked each of its
  // strings as UTF-8 as it read them.
  return ValueReply{std::move(*value), true};
}

}  // namespace tarn
