// JSONValue on arbitrary bytes (a whole text), and the same bytes read by a stream parser in two
// pieces with a tree builder: both give the same tree, or both fail with the same error text at
// the same offset, the one JSONValue logs and reports.
// The input's first two bytes choose where the text is split (little-endian, modulo the text's
// length plus one); the text is the rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "JSON3/TarnJsonParser.h"
#include "platform/SystemLog.h"
#include "tests/StreamParserRead.h"

using namespace tarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t split = (size_t(data[0]) | size_t(data[1]) << 8) % (text.size() + 1);

  static std::string lastLogLine;
  static ScopedLogSink keepLastLine([](const std::string& line) { lastLogLine = line; });
  lastLogLine.clear();
  JSONValueFailure failure;
  const std::optional<Value> whole = JSONValue(text, failure);
  const StreamParserRead pieces = readByStreamParser(text, {.split = split});

  if (whole.has_value() != pieces.value.has_value()) std::abort();
  if (whole && !(*whole == *pieces.value)) std::abort();
  if (!whole && lastLogLine != "-JSONValue failed. Error is: " + pieces.error) std::abort();
  if (!whole && (failure.error != pieces.error || failure.offset != pieces.offset)) std::abort();
  return 0;
}
