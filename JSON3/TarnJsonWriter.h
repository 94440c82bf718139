#pragma once
// The JSON writer's front: one call turns a whole Dictionary or Array into JSON text, or into
// nothing plus an error text; and JSONRepresentation, the value-to-text entry.
//
//   TarnJsonWriter writer;
//   writer.setHumanReadable(true);
//   std::optional<std::string> json = writer.stringWithObject(document);
//   if (!json) report(*writer.error());
//
//   JSONRepresentation(document);   // human-readable text, or nothing after a log line
//
// A long text need not be held whole: writeObjectToDelegate hands it to a delegate in pieces as it
// is made, once the whole value is known to be writable, so that a failure hands on nothing.
//
//   if (!writer.writeObjectToDelegate(document, output)) report(*writer.error());

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "JSON3/TarnJsonError.h"
#include "JSON3/TarnJsonStreamWriterDelegate.h"
#include "JSON3/TarnJsonWriterSettings.h"
#include "values/Value.h"

namespace tarn {

class TarnJsonStreamWriter;
class TarnJsonStreamWriterAccumulator;

class TarnJsonWriter final : public TarnJsonWriterSettings {
 public:
  static constexpr std::string_view errorDomain = "org.tarn.JSON3.TarnJsonWriterErrorDomain";

  // The UTF-8 bytes of the JSON text, or nothing after setting error. Only a Dictionary, an
  // Array, or a value whose proxyForJson gives one, can be the whole document.
  std::optional<std::string> dataWithObject(const Value& object);
  // The same bytes as text.
  std::optional<std::string> stringWithObject(const Value& object);
  // As stringWithObject; on failure also stores an error object in *error, when error is given.
  std::optional<std::string> stringWithObjectError(const Value& object, TarnJsonError* error);
  // The bytes that dataWithObject gives, handed to the delegate in pieces (in one, should the
  // value hold what the writer may refuse); or nothing handed on and false, with error set as
  // dataWithObject sets it.
  bool writeObjectToDelegate(const Value& object, TarnJsonStreamWriterDelegate& delegate);

  // The text of the latest call's failure; none after a success.
  const std::optional<std::string>& error() const noexcept { return _error; }
  // A caller's own text (a copy) in its place, or none, until the next call clears it.
  void setError(std::optional<std::string> error) { _error = std::move(error); }

 private:
  // Writes a Dictionary or an Array into the accumulator with a stream writer of this front's
  // settings; any other value (a proxy's included) is left to the caller. False after setting
  // error.
  bool writeDocument(const Value& object, TarnJsonStreamWriter& writer,
                     TarnJsonStreamWriterAccumulator& accumulator);

  std::optional<std::string> _error;
};

// The Value's JSON text, human-readable, or nothing after logging the failure.
std::optional<std::string> JSONRepresentation(const Value& value);
// The same, written with the settings given (compact or human-readable, keys sorted or not);
// on failure `error` holds the writer's error text as the log line shows it.
std::optional<std::string> JSONRepresentation(const Value& value,
                                              const TarnJsonWriterSettings& settings,
                                              std::optional<std::string>& error);
// The same text handed to `output` in pieces as it is made (writeObjectToDelegate): true once it
// is all there; false, with nothing handed on, after the same log line and error.
bool JSONRepresentation(const Value& value, const TarnJsonWriterSettings& settings,
                        TarnJsonStreamWriterDelegate& output, std::optional<std::string>& error);

}  // namespace tarn
