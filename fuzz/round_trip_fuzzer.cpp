// Every text that JSONValue accepts is written again, human-readable by JSONRepresentation and
// compact by the writer's front, and each text reads back as an equal tree. The tree packed as
// the read command packs it prints as a reply that parses and prints again the same (not to the
// same descriptor: an empty record prints as {}, which AppleScript reads as an empty list).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonWriter.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "platform/SystemLog.h"

namespace {

using namespace tarn;

bool isIntegerZero(const Value& value) {
  if (!value.isNumber()) return false;
  NumberKind kind = value.numberKind();
  return (kind == NumberKind::SignedInteger || kind == NumberKind::UnsignedInteger) &&
         value.unsignedInteger() == 0;
}

// ==, except that integer zero is one value whatever its kind: "-0" reads as the SignedInteger 0,
// which is written "0" and reads back as the UnsignedInteger 0.
bool sameTree(const Value& a, const Value& b) {
  if (a.isArray() && b.isArray()) {
    if (a.array().size() != b.array().size()) return false;
    for (size_t at = 0; at < a.array().size(); ++at)
      if (!sameTree(a.array()[at], b.array()[at])) return false;
    return true;
  }
  if (a.isDictionary() && b.isDictionary()) {
    if (a.dictionary().size() != b.dictionary().size()) return false;
    for (size_t at = 0; at < a.dictionary().size(); ++at) {
      const Member& left = a.dictionary().members()[at];
      const Member& right = b.dictionary().members()[at];
      if (!(left.key == right.key) || !sameTree(left.value, right.value)) return false;
    }
    return true;
  }
  return a == b || (isIntegerZero(a) && isIntegerZero(b));
}

void expectSameTreeFrom(const std::optional<std::string>& written, const Value& document) {
  if (!written) std::abort();  // the writer refused a tree that the reader made
  const std::optional<Value> again = JSONValue(*written);
  if (!again || !sameTree(*again, document)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The writer logs a line for every null, the reader one for every refusal.
  static ScopedLogSink dropLines([](const std::string&) {});
  const std::optional<Value> document =
      JSONValue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  expectSameTreeFrom(JSONRepresentation(*document), *document);
  TarnJsonWriter compact;
  expectSameTreeFrom(compact.stringWithObject(*document), *document);

  const std::string reply = descriptorText(ValueCodec().pack(*document));
  std::string error;
  const std::optional<Descriptor> replyRead = parseDescriptorText(reply, error);
  if (!replyRead || descriptorText(*replyRead) != reply) std::abort();
  return 0;
}
