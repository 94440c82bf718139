#pragma once
// A text read as a front that takes it in pieces reads it: a stream parser wired to a tree
// builder and an accumulator, the two pieces parsed one after the other, then finished. The
// tests and fuzz targets that hold the whole-text read against the stream parser read by it.
//
//   StreamParserRead read = readByStreamParser(text, {.split = 10});
//   if (!read.value) report(read.error, read.offset);

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamParserAdapter.h"

namespace tarn {

// The tree, or the error text and offset that a front reports.
struct StreamParserRead {
  std::optional<Value> value;
  std::string error;
  size_t offset = 0;
};

struct StreamParserPieces {
  size_t split = std::string_view::npos;  // where the first piece ends; by default it is all
  size_t maxDepth = 32;
};

inline StreamParserRead readByStreamParser(std::string_view text, StreamParserPieces pieces = {}) {
  TarnJsonStreamParserAccumulator accumulator;
  TarnJsonStreamParserAdapter adapter;
  adapter.setDelegate(&accumulator);
  TarnJsonStreamParser parser;
  parser.setMaxDepth(pieces.maxDepth);
  parser.setDelegate(&adapter);
  size_t split = std::min(pieces.split, text.size());
  TarnJsonParseStatus status = parser.parse(text.substr(0, split));
  if (status != ParseError) status = parser.parse(text.substr(split));
  if (status == ParseComplete) status = parser.finish();
  switch (status) {
    case ParseComplete: return {accumulator.takeValue(), "", 0};
    case ParseWaiting: return {std::nullopt, "Unexpected end of input", text.size()};
    case ParseError: break;
  }
  return {std::nullopt, parser.error().value_or("(no error text)"), *parser.errorOffset()};
}

}  // namespace tarn
