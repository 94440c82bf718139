// One line of a script or of tarn serve on arbitrary bytes: a statement names a command and
// holds its direct parameter, and a line that is not one says where and why, in one line of
// UTF-8 that starts "expected", at a column within the line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/ScriptingDefinition.h"
#include "host/scripting/ScriptStatement.h"
#include "host/text/TextEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  StatementError error;
  const std::optional<ScriptStatement> statement =
      parseScriptStatement(scriptingDefinition(), line, error);
  if (statement) {
    if (!statement->command || !statement->directParameter) std::abort();
    if (isBlankScriptLine(line)) std::abort();
    return 0;
  }
  if (!error.message.starts_with("expected ")) std::abort();
  if (error.message.find_first_of("\r\n") != std::string::npos) std::abort();
  if (findInvalidUTF8(error.message)) std::abort();
  if (error.column < 1 || error.column > size + 1) std::abort();
  return 0;
}
