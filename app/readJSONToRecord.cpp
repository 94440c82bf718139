#include "app/readJSONToRecord.h"

#include <sysexits.h>

#include "app/CommandNames.h"
#include "app/JSONReading.h"
#include "platform/SystemLog.h"

namespace tarn {

ScriptResult readJSONToRecord::performDefaultImplementation() {
  if (isArgumentTrue(argumentKey::lines)) return readLines();
  std::optional<Value> value;
  // Without a direct parameter there is nothing to read; text that has no UTF-8 form is read as
  // absent, which the reader reports itself. The reader reads the text where the parameter holds
  // it (as UTF-8), and the parameter goes as soon as the text is read.
  if (std::optional<Descriptor> parameter = takeDirectParameter())
    value = readJSONTelling(*this, parameter->utf8View());
  // The host packs the value with the codec straight into where the reply goes: the reply's text
  // form for tarn, a descriptor only where a caller asks for one. The reader checked each of its
  // strings as UTF-8 as it read them.
  return ValueReply{value ? std::move(*value) : failed(), true};
}

Value readJSONToRecord::failed() {
  setFailure({EX_DATAERR, failureKind::notJSON, "there is no JSON text"});
  systemLog("Failed to parse the JSON supplied by AppleScript");
  return Value::string("");
}

// The documents of the text one after another: of the text as it comes when the host streams it
// (tarn read --lines), else of the direct parameter.
ScriptResult readJSONToRecord::readLines() {
  if (StreamedParameter* stream = streamedParameter())
    return readJSONLinesTelling(*this, replyElements(), [stream] { return stream->nextText(); });
  const std::optional<Descriptor> parameter = takeDirectParameter();
  const std::optional<std::string_view> text = parameter ? parameter->utf8View() : std::nullopt;
  if (!text) return ValueReply{failed()};
  return readJSONLinesTelling(*this, replyElements(), *text);
}

}  // namespace tarn
