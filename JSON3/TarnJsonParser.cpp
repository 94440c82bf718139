#include "JSON3/TarnJsonParser.h"

#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/detail/DocumentReading.h"
#include "platform/SystemLog.h"
#include "values/ValueArena.h"

namespace tarn {

std::optional<Value> TarnJsonParser::objectWithData(std::optional<std::string_view> data) {
  if (!data) {
    _error = "Input was 'nil'";
    _errorOffset = std::nullopt;
    return std::nullopt;
  }
  {
    // The tree's heap parts are made together and freed together; the arena goes with the tree.
    ValueArena arena(data->size());
    if (std::optional<Value> document = detail::readDocument(*data, arena, _maxDepth))
      return document;
  }
  // A text that holds no document is read again by the stream parser, which says why.
  ValueArena arena(data->size());
  TarnJsonStreamParserAccumulator accumulator;
  TarnJsonStreamParserAdapter adapter;
  adapter.setDelegate(&accumulator);
  adapter.setValueArena(&arena);
  TarnJsonStreamParser parser;
  parser.setMaxDepth(_maxDepth);
  parser.setDelegate(&adapter);
  parser.setValueArena(&arena);

  // The whole text is here: a document must end where the text does.
  TarnJsonParseStatus status = parser.parse(*data);
  if (status == ParseComplete) status = parser.finish();
  switch (status) {
    case ParseComplete: return accumulator.takeValue();
    case ParseWaiting:
      _error = "Unexpected end of input";
      _errorOffset = data->size();
      break;
    case ParseError:
      _error = parser.error();
      _errorOffset = parser.errorOffset();
      break;
  }
  return std::nullopt;
}

std::optional<Value> TarnJsonParser::objectWithString(std::optional<std::string_view> text) {
  return objectWithData(text);
}

std::optional<Value> TarnJsonParser::objectWithStringError(std::optional<std::string_view> text,
                                                           TarnJsonError* error) {
  std::optional<Value> value = objectWithString(text);
  if (!value && error)
    *error = TarnJsonError{std::string(errorDomain), 0, _error.value_or(std::string())};
  return value;
}

std::optional<Value> JSONValue(std::optional<std::string_view> text) {
  JSONValueFailure failure;
  return JSONValue(text, failure);
}

std::optional<Value> JSONValue(std::optional<std::string_view> text, JSONValueFailure& failure) {
  TarnJsonParser parser;
  std::optional<Value> value = parser.objectWithString(text);
  if (!value) {
    systemLog("-JSONValue failed. Error is: %@", parser.error());
    failure = {parser.errorOffset(), parser.error().value_or(std::string()), std::nullopt};
    if (failure.error == TarnJsonStreamParser::maxDepthErrorText)
      failure.depthLimit = parser.maxDepth();
  }
  return value;
}

}  // namespace tarn
