// The descriptor text form on arbitrary bytes: text that parses prints as one line, and that line
// parses again to an equal descriptor; text that does not parse says where and why, in one line
// of UTF-8: "line L, column C: expected ...". Parsed straight into a Value, the text gives what
// the codec unpacks from its tree, and the same error where it has none.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "host/text/TextEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarn;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  std::string error, unpackerError;
  const std::optional<Descriptor> first = parseDescriptorText(source, error);
  ValueUnpacker unpacker;
  if (parseDescriptorText(source, unpacker, unpackerError) != first.has_value() ||
      unpackerError != error)
    std::abort();
  if (first) {
    const std::optional<Value> unpacked = ValueCodec().unpack(*first);
    const std::optional<Value> direct = unpacker.value();
    if (unpacked.has_value() != direct.has_value() ||
        (unpacked && unpacked->description() != direct->description()))
      std::abort();
  }
  if (!first) {
    size_t line = 0, column = 0;
    int prefix = 0;
    if (std::sscanf(error.c_str(), "line %zu, column %zu: %n", &line, &column, &prefix) != 2 ||
        prefix == 0 || line < 1 || column < 1 || column > size + 1 ||
        !std::string_view(error).substr(size_t(prefix)).starts_with("expected ") ||
        error.find_first_of("\r\n") != std::string::npos || findInvalidUTF8(error))
      std::abort();
    return 0;
  }
  const std::string printed = descriptorText(*first);
  if (printed.find_first_of("\r\n") != std::string::npos) std::abort();
  const std::optional<Descriptor> second = parseDescriptorText(printed, error);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
