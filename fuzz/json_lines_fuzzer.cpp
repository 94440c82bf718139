// JSON Lines on arbitrary bytes: the documents read one after another from the whole text, and
// from the same text in two pieces, are the same documents, each a Value or none (not JSON),
// with the same log lines; every line break of the text after a failure is a place where reading
// goes on. The input's first two bytes choose where the text is split (little-endian, modulo the
// text's length plus one); the text is the rest.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/JSONLinesReading.h"
#include "platform/SystemLog.h"

namespace {

using namespace tarn;

struct Reading {
  std::vector<std::optional<Value>> documents;
  std::vector<std::string> log;
  size_t failed = 0;
};

Reading readLines(std::string_view text, size_t split) {
  Reading reading;
  ScopedLogSink keep([&](const std::string& line) { reading.log.push_back(line); });
  JSONLinesReader reader(
      [&](std::optional<Value> document) { reading.documents.push_back(std::move(document)); });
  reader.read(text.substr(0, split));
  reader.read(text.substr(split));
  reader.finish();
  reading.failed = reader.failedCount();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t split = (size_t(data[0]) | size_t(data[1]) << 8) % (text.size() + 1);

  const Reading whole = readLines(text, text.size());
  const Reading pieces = readLines(text, split);
  if (whole.documents != pieces.documents || whole.log != pieces.log) std::abort();
  // One log line for each document that is not JSON, and none for any other.
  size_t missing = 0;
  for (const std::optional<Value>& document : whole.documents) missing += !document;
  if (missing != whole.failed || whole.log.size() != whole.failed) std::abort();
  return 0;
}
