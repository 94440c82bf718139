#pragma once
// JSON text read for a command, as JSONValue reads it; when the reader refuses the text the
// command also gets a diagnostic that says where, in the text it was given, with the reader's
// error text when the log is kept off standard error (-q), and the limit for a text nested too
// deep; and its failure, which says both.
//
//   std::optional<Value> value = readJSONTelling(*this, R"({"a":1,})");
//   // nothing; the log has the reader's line, diagnostics() "at line 1, column 8 (byte 7)",
//   // failure()->reason "at line 1, column 8 (byte 7): Illegal start of token [}]"
//
// And JSON Lines read for a command: the documents of the pieces one after another, each given
// to `elements` as soon as it ends (the reply is then the empty text), or gathered into the list
// it replies with; one that is not JSON is the empty text, and makes the command's failure.
//
//   ScriptResult reply = readJSONLinesTelling(*this, replyElements(),
//                                             [&] { return stream.nextText(); });

#include <functional>
#include <optional>
#include <string_view>

#include "host/scripting/ScriptCommand.h"
#include "values/Value.h"

namespace tarn {

std::optional<Value> readJSONTelling(ScriptCommand& command, std::optional<std::string_view> text);

// The pieces come from `nextPiece` until it gives nothing.
ScriptResult readJSONLinesTelling(
    ScriptCommand& command, ReplyElements* elements,
    const std::function<std::optional<std::string_view>()>& nextPiece);

// One piece: the whole text.
ScriptResult readJSONLinesTelling(ScriptCommand& command, ReplyElements* elements,
                                  std::string_view text);

}  // namespace tarn
