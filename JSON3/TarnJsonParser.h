#pragma once
// The JSON reader's front: one call turns a whole JSON text into its Value, or into nothing plus
// an error text; and JSONValue, the text-to-value entry.
//
//   TarnJsonParser parser;
//   std::optional<Value> document = parser.objectWithString(text);
//   if (!document) report(*parser.error());   // e.g. "Unexpected end of input"
//
//   JSONValue(R"({"a":[1,true,null]})");      // the Value, or nothing after a log line
//   JSONValue("[1,,2]", failure);            // nothing; failure.offset 3, the second ','
//
// A text holds exactly one outer-most array or object, nested at most maxDepth (32) deep. JSON
// true and false become the shared BooleanValues, null the TypeValue 'msng'.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "JSON3/TarnJsonError.h"
#include "values/Value.h"

namespace tarn {

class TarnJsonParser final {
 public:
  static constexpr std::string_view errorDomain = "org.tarn.JSON3.TarnJsonParserErrorDomain";

  // The Value of UTF-8 JSON text; nothing, with error set, when the text is absent ("Input was
  // 'nil'"), ends early ("Unexpected end of input") or is refused by the reader.
  std::optional<Value> objectWithData(std::optional<std::string_view> data);
  // The same for a text; absent when it had no UTF-8 form. A String's text is already UTF-8.
  std::optional<Value> objectWithString(std::optional<std::string_view> text);
  // As objectWithData, for bytes that the caller has already found well-formed UTF-8 (a String's
  // text, or text checked as it arrived): the reader does not check each string again. Bytes
  // that are not well-formed would make strings that are not either.
  std::optional<Value> objectWithCheckedUTF8(std::string_view utf8);
  // As objectWithString; on failure also stores an error object in *error, when error is given.
  std::optional<Value> objectWithStringError(std::optional<std::string_view> text,
                                             TarnJsonError* error);

  size_t maxDepth() const noexcept { return _maxDepth; }
  void setMaxDepth(size_t maxDepth) noexcept { _maxDepth = maxDepth; }
  // The text of the latest failure; a later success leaves it in place.
  const std::optional<std::string>& error() const noexcept { return _error; }
  // A caller's own text (a copy) in its place, or none, kept as a failure's is.
  void setError(std::optional<std::string> error) { _error = std::move(error); }
  // The byte offset in the text where the latest failure happened: the token that was refused,
  // or the text's end when it ended early; nothing when there was no text.
  std::optional<size_t> errorOffset() const noexcept { return _errorOffset; }
  // The bound of the MemoryBudget that the latest failure's tree would have passed, when read
  // under one's scope (values/MemoryBudget.h).
  std::optional<size_t> memoryBoundPassed() const noexcept { return _memoryBoundPassed; }

 private:
  std::optional<Value> read(std::string_view data, bool wellFormed);

  std::optional<std::string> _error;
  std::optional<size_t> _errorOffset;
  std::optional<size_t> _memoryBoundPassed;
  size_t _maxDepth = 32;
};

// The Value that the text holds as JSON, or nothing after logging
// "-JSONValue failed. Error is: ..." with the reader's error text.
std::optional<Value> JSONValue(std::optional<std::string_view> text);
// Where and why JSONValue refused a text, for a caller that tells its user more than the log.
struct JSONValueFailure {
  std::optional<size_t> offset;       // as TarnJsonParser::errorOffset says
  std::string error;                  // the reader's error text, as the log line shows it
  std::optional<size_t> depthLimit;   // the nesting limit, when the text went past it
  std::optional<size_t> memoryBound;  // the memory budget's bound, when the tree went past it
};

// The same; on failure `failure` says where and why.
std::optional<Value> JSONValue(std::optional<std::string_view> text, JSONValueFailure& failure);

}  // namespace tarn
