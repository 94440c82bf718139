#pragma once
// JSON text read for a command, as JSONValue reads it; when the reader refuses the text the
// command also gets a diagnostic that says where, in the text it was given, with the reader's
// error text when the log is kept off standard error (-q), and the limit for a text nested too
// deep.
//
//   std::optional<Value> value = readJSONTelling(*this, R"({"a":1,})");
//   // nothing; the log has the reader's line, diagnostics() "at line 1, column 8 (byte 7)"

#include <optional>
#include <string_view>

#include "host/scripting/ScriptCommand.h"
#include "values/Value.h"

namespace tarn {

std::optional<Value> readJSONTelling(ScriptCommand& command, std::optional<std::string_view> text);

}  // namespace tarn
