#include "app/makeJSONFromRecord.h"

#include "JSON3/TarnJsonWriter.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace tarn {

ScriptResult makeJSONFromRecord::performDefaultImplementation() {
  std::optional<Value> value;
  {
    // One codec for this call; the Value it unpacks outlives it, the descriptor does not.
    ValueCodec codec;
    if (std::optional<Descriptor> parameter = takeDirectParameter())
      value = codec.unpack(*parameter);
  }
  std::optional<std::string> json;
  if (value) json = JSONRepresentation(*value);
  if (json) return std::move(*json);
  systemLog("Failed to make JSON from: %@", value);
  return std::string();
}

}  // namespace tarn
