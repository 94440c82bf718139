/*
 * Runs one whole-text read per call and records why it failed when no Value comes out. Present
 * text goes through read, which is also where a passed memory budget stops being an exception and
 * becomes an ordinary failure. The JSONValue functions use a fresh parser per call, so they copy
 * its failure details out before it goes.
 */
#include "JSON3/TarnJsonParser.h"

#include "JSON3/detail/ErrorTexts.h"
#include "JSON3/reading/DocumentReading.h"
#include "platform/SystemLog.h"
#include "values/MemoryBudget.h"
#include "values/ValueArena.h"

namespace tarn {

std::optional<Value> TarnJsonParser::objectWithData(std::optional<std::string_view> data) {
  if (!data) {
    _error = detail::errorText::inputWasNil;
    _errorOffset = std::nullopt;
    return std::nullopt;
  }
  return read(*data, false);
}

std::optional<Value> TarnJsonParser::objectWithCheckedUTF8(std::string_view utf8) {
  return read(utf8, true);
}

std::optional<Value> TarnJsonParser::read(std::string_view data, bool wellFormed) {
  // Cleared up front, so that a syntax failure does not still report the bound of an earlier read.
  _memoryBoundPassed.reset();
  try {
    // The tree's heap parts are made together and freed together; the arena goes with the tree.
    ValueArena arena(data.size());
    detail::ReadingFault fault;
    std::optional<Value> document = detail::readDocument(data, arena, _maxDepth, fault, wellFormed);
    if (!document) {
      _error = std::move(fault.error);
      _errorOffset = fault.offset;
    }
    return document;
  } catch (const MemoryBudgetExceeded& exceeded) {
    _error = detail::errorText::memoryBound(exceeded.limit());
    // The exception brings a limit but no position; an older offset must not stand beside the new
    // text.
    _errorOffset = std::nullopt;
    _memoryBoundPassed = exceeded.limit();
    return std::nullopt;
  }
}

std::optional<Value> TarnJsonParser::objectWithString(std::optional<std::string_view> text) {
  return objectWithData(text);
}

std::optional<Value> TarnJsonParser::objectWithStringError(std::optional<std::string_view> text,
                                                           TarnJsonError* error) {
  std::optional<Value> value = objectWithString(text);
  // On success *error is left untouched, so callers must test the returned value.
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
    // Assigning all four fields at once clears whatever a reused failure held from an earlier
    // call.
    failure = {parser.errorOffset(), parser.error().value_or(std::string()), std::nullopt,
               std::nullopt};
    // Depth is recognised by its error text; the limit reported is then the fresh parser's
    // default, 32.
    if (failure.error == detail::errorText::maxDepth) failure.depthLimit = parser.maxDepth();
    failure.memoryBound = parser.memoryBoundPassed();
  }
  return value;
}

}  // namespace tarn
