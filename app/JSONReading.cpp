/*
 * Reads JSON for a command and turns what the reader refuses into the command's diagnostics and
 * its failure. A single text goes through JSONValue, whose failure record supplies the error, the
 * place and the limit that was passed. JSON Lines go through a JSONLinesReader, whose callback
 * sends each document on, and the failures are summed up once the input has ended.
 */
#include "app/JSONReading.h"

#include <sysexits.h>

#include <string>
#include <utility>
#include <vector>

#include "JSON3/TarnJsonParser.h"
#include "app/CommandNames.h"
#include "app/JSONLinesReading.h"
#include "host/text/TextEncoding.h"
#include "platform/SystemLog.h"

namespace tarn {

std::optional<Value> readJSONTelling(ScriptCommand& command, std::optional<std::string_view> text) {
  JSONValueFailure failure;
  std::optional<Value> value = JSONValue(text, failure);
  if (value) return value;
  std::string reason = failure.error;
  // A memory refusal gets its own diagnostic with the bound, and keeps this text as the failure's
  // reason. The place found below is then a second diagnostic, not the reason.
  if (failure.memoryBound) {
    reason = "the value would take more than the " + std::to_string(*failure.memoryBound) +
             " bytes of memory that the trees being read may take";
    command.addDiagnostic(reason);
  }
  if (text && failure.offset) {
    const TextPosition position = textPositionOf(*text, *failure.offset);
    std::string place = "at line " + std::to_string(position.line) + ", column " +
                        std::to_string(position.column) + " (byte " +
                        std::to_string(*failure.offset) + ")";
    const std::string limit =
        failure.depthLimit
            ? "; nesting is limited to " + std::to_string(*failure.depthLimit) + " levels"
            : "";
    const std::string where = place + ": " + failure.error + limit;
    if (!failure.memoryBound) reason = where;
    // Under -q the log's line with the reader's text is not on standard error.
    command.addDiagnostic(isLogMirroredToStandardError() ? place + limit : where);
  }
  command.setFailure({EX_DATAERR, failureKind::notJSON, std::move(reason)});
  return value;
}

ScriptResult readJSONLinesTelling(
    ScriptCommand& command, ReplyElements* elements,
    const std::function<std::optional<std::string_view>()>& nextPiece) {
  std::vector<Value> documents;
  JSONLinesReader reader([&](std::optional<Value> document) {
    // A refused document still takes its place as empty text, so later replies keep their
    // positions.
    Value element = document ? std::move(*document) : Value::string("");
    if (!elements) return documents.push_back(std::move(element));
    // The replies before a failed document go before its log line.
    if (!document) elements->flush();
    elements->element(ValueReply{std::move(element)});
  });
  while (std::optional<std::string_view> piece = nextPiece()) reader.read(*piece);
  // An input left unread because the replies go nowhere holds no unfinished document.
  if (elements && !elements->accepting()) return std::string();
  // This must come before the failures are counted: a last line without a line break may be
  // refused only here.
  reader.finish();
  if (reader.failedCount()) {
    std::string reason = "the document of " + *reader.firstFailure();
    // The count includes the first failure, so two refused documents give the first one's place
    // and "(2 documents are not JSON)".
    if (reader.failedCount() > 1)
      reason += " (" + std::to_string(reader.failedCount()) + " documents are not JSON)";
    if (!isLogMirroredToStandardError()) command.addDiagnostic(reason);
    command.setFailure({EX_DATAERR, failureKind::notJSON, std::move(reason)});
  }
  if (elements) return std::string();
  return ValueReply{Value::array(documents)};
}

ScriptResult readJSONLinesTelling(ScriptCommand& command, ReplyElements* elements,
                                  std::string_view text) {
  // The exchange gives the text once and nothing after it, which ends the reading loop.
  std::optional<std::string_view> piece = text;
  return readJSONLinesTelling(command, elements,
                              [&] { return std::exchange(piece, std::nullopt); });
}

}  // namespace tarn
