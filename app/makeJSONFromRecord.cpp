#include "app/makeJSONFromRecord.h"

#include <sysexits.h>

#include "JSON3/TarnJsonWriter.h"
#include "app/CommandNames.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace tarn {

namespace {

// The writer's output, piece by piece, into the host's printed reply.
class ReplyTextOutput final : public TarnJsonStreamWriterDelegate {
 public:
  explicit ReplyTextOutput(ReplyText& text) : text_(text) {}
  void writerAppendBytesLength(TarnJsonStreamWriter&, const char* bytes, size_t length) override {
    text_.write(std::string_view(bytes, length));
  }

 private:
  ReplyText& text_;
};

}  // namespace

ScriptResult makeJSONFromRecord::performDefaultImplementation() {
  // `with compact output` and the command line's --compact pass true, `without` false.
  TarnJsonWriterSettings settings;
  settings.setHumanReadable(!isArgumentTrue(argumentKey::compactOutput));
  settings.setSortKeys(isArgumentTrue(argumentKey::sortedKeys));
  if (isArgumentTrue(argumentKey::lines) && streamedParameter()) return makeStreamedLines(settings);
  std::optional<Value> value;
  {
    // One codec for this call; the Value it unpacks outlives it, the descriptor does not. A
    // parameter from source text comes unpacked already, made as the text was parsed.
    ValueCodec codec;
    value = takeUnpackedDirectParameter(codec);
  }
  if (isArgumentTrue(argumentKey::lines)) return makeLines(value, settings);
  std::optional<std::string> json, error;
  if (value && replyText()) {
    // A long reply is printed as it is made, never held whole beside the tree.
    ReplyTextOutput output(*replyText());
    if (JSONRepresentation(*value, settings, output, error)) return std::string();
  } else if (value) {
    json = JSONRepresentation(*value, settings, error);
  }
  if (json) return std::move(*json);
  // Under -q the writer's log line is not on standard error.
  if (error && !isLogMirroredToStandardError()) addDiagnostic("no JSON made: " + *error);
  setFailure({EX_DATAERR, failureKind::notJSON,
              "no JSON made: " + error.value_or("the value cannot be unpacked")});
  systemLog("Failed to make JSON from: %@", value);
  return std::string();
}

ScriptResult makeJSONFromRecord::makeLines(const std::optional<Value>& value,
                                           TarnJsonWriterSettings settings) {
  if (!value || !value->isArray()) {
    setFailure({EX_DATAERR, failureKind::notJSON, "no JSON Lines made: the value is not a list"});
    systemLog("Failed to make JSON lines from: %@", value);
    return std::string();
  }
  JSONLinesWriting lines(*this, settings);
  for (const Value& element : value->array()) lines.write(element);
  return lines.reply();
}

ScriptResult makeJSONFromRecord::makeStreamedLines(TarnJsonWriterSettings settings) {
  JSONLinesWriting lines(*this, settings);
  const ValueCodec codec;
  while (std::optional<StreamedValue> line = streamedParameter()->nextValue()) {
    if (!line->value) {
      lines.keepGap();
      continue;
    }
    if (std::optional<Value> element = codec.unpack(*line->value))
      lines.write(*element);
    else
      lines.write(std::nullopt);
  }
  return lines.reply();
}

makeJSONFromRecord::JSONLinesWriting::JSONLinesWriting(makeJSONFromRecord& command,
                                                       TarnJsonWriterSettings settings)
    : command_(command), settings_(settings) {
  settings_.setHumanReadable(false);
}

void makeJSONFromRecord::JSONLinesWriting::write(const std::optional<Value>& element) {
  ++count_;
  std::optional<std::string> error;
  if (element)
    if (std::optional<std::string> json = JSONRepresentation(*element, settings_, error))
      return add(std::move(*json));
  const std::string line = std::to_string(count_);
  const std::string reason =
      "no JSON made of line " + line + ": " + error.value_or("the value cannot be unpacked");
  if (!isLogMirroredToStandardError()) command_.addDiagnostic(reason);
  command_.setFailure({EX_DATAERR, failureKind::notJSON, reason});
  systemLog("Failed to make JSON line %@ from: %@", line, element);
  add(std::string());
}

void makeJSONFromRecord::JSONLinesWriting::keepGap() {
  ++count_;
  add(std::string());
}

void makeJSONFromRecord::JSONLinesWriting::add(std::string line) {
  if (ReplyElements* elements = command_.replyElements()) return elements->element(std::move(line));
  if (count_ > 1) text_ += '\n';
  text_ += line;
}

}  // namespace tarn
