#include "app/JSONReading.h"

#include <string>

#include "JSON3/TarnJsonParser.h"
#include "host/text/TextEncoding.h"

namespace tarn {

std::optional<Value> readJSONTelling(ScriptCommand& command, std::optional<std::string_view> text) {
  std::optional<size_t> errorOffset;
  std::optional<Value> value = JSONValue(text, errorOffset);
  if (!value && text && errorOffset) {
    const TextPosition position = textPositionOf(*text, *errorOffset);
    command.addDiagnostic("at line " + std::to_string(position.line) + ", column " +
                          std::to_string(position.column) + " (byte " +
                          std::to_string(*errorOffset) + ")");
  }
  return value;
}

}  // namespace tarn
