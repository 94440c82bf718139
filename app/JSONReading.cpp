#include "app/JSONReading.h"

#include <string>

#include "JSON3/TarnJsonParser.h"
#include "host/text/TextEncoding.h"
#include "platform/SystemLog.h"

namespace tarn {

std::optional<Value> readJSONTelling(ScriptCommand& command, std::optional<std::string_view> text) {
  JSONValueFailure failure;
  std::optional<Value> value = JSONValue(text, failure);
  if (!value && failure.memoryBound)
    command.addDiagnostic("the value would take more than the " +
                          std::to_string(*failure.memoryBound) +
                          " bytes of memory that the trees being read may take");
  if (!value && text && failure.offset) {
    const TextPosition position = textPositionOf(*text, *failure.offset);
    std::string line = "at line " + std::to_string(position.line) + ", column " +
                       std::to_string(position.column) + " (byte " +
                       std::to_string(*failure.offset) + ")";
    // Under -q the log's line with the reader's text is not on standard error.
    if (!isLogMirroredToStandardError()) line += ": " + failure.error;
    if (failure.depthLimit)
      line += "; nesting is limited to " + std::to_string(*failure.depthLimit) + " levels";
    command.addDiagnostic(std::move(line));
  }
  return value;
}

}  // namespace tarn
