#include "app/makeJSONFromRecord.h"

#include <sysexits.h>

#include "JSON3/TarnJsonWriter.h"
#include "app/ScriptingDefinition.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace tarn {

// `with compact output` and the command line's --compact pass true, `without` false.
bool makeJSONFromRecord::isSetTrue(std::string_view key) const {
  auto found = evaluatedArguments().find(std::string(key));
  return found != evaluatedArguments().end() && found->second.isSharedTrue();
}

ScriptResult makeJSONFromRecord::performDefaultImplementation() {
  std::optional<Value> value;
  {
    // One codec for this call; the Value it unpacks outlives it, the descriptor does not. A
    // parameter from source text comes unpacked already, made as the text was parsed.
    ValueCodec codec;
    value = takeUnpackedDirectParameter(codec);
  }
  TarnJsonWriterSettings settings;
  settings.setHumanReadable(!isSetTrue(argumentKey::compactOutput));
  settings.setSortKeys(isSetTrue(argumentKey::sortedKeys));
  std::optional<std::string> json, error;
  if (value) json = JSONRepresentation(*value, settings, error);
  if (json) return std::move(*json);
  setFailureStatus(EX_DATAERR);
  // Under -q the writer's log line is not on standard error.
  if (error && !isLogMirroredToStandardError()) addDiagnostic("no JSON made: " + *error);
  systemLog("Failed to make JSON from: %@", value);
  return std::string();
}

}  // namespace tarn
