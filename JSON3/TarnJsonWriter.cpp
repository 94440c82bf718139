/*
 * Turns a Value into JSON text by running a stream writer over it and collecting the output in an
 * accumulator made for that one call. The string forms and both JSONRepresentation overloads end
 * in dataWithObject, the one place that sets _error; the others read it afterwards to pass the
 * reason on. Each call replaces _error, so read it before using the same writer again.
 */
#include "JSON3/TarnJsonWriter.h"

#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "platform/SystemLog.h"

namespace tarn {

std::optional<std::string> TarnJsonWriter::dataWithObject(const Value& object) {
  _error.reset();
  // Declared before the writer, which is given its address, so that it is destroyed after it.
  TarnJsonStreamWriterAccumulator accumulator;
  TarnJsonStreamWriter writer;
  // Assigns the settings base alone: depth limit, key order and layout carry over, and the rest of
  // the stream writer stays as constructed.
  static_cast<TarnJsonWriterSettings&>(writer) = *this;
  writer.setDelegate(&accumulator);

  bool written;
  if (object.isDictionary()) {
    written = writer.writeObject(object);
  } else if (object.isArray()) {
    written = writer.writeArray(object);
  } else {
    // A proxy is written by a call of its own, with a writer of its own.
    if (object.isOther())
      if (std::optional<Value> proxy = object.other().proxyForJson()) return dataWithObject(*proxy);
    // Also reached when proxyForJson gives nothing.
    _error = "Not valid type for JSON";
    return std::nullopt;
  }
  if (!written) {
    _error = writer.error();
    return std::nullopt;
  }
  return accumulator.takeData();
}

std::optional<std::string> TarnJsonWriter::stringWithObject(const Value& object) {
  // The bytes are UTF-8 already: every String holds well-formed UTF-8 and escapes are ASCII.
  return dataWithObject(object);
}

std::optional<std::string> TarnJsonWriter::stringWithObjectError(const Value& object,
                                                                 TarnJsonError* error) {
  std::optional<std::string> text = stringWithObject(object);
  // On success *error keeps its old content, so test the returned text, not the error object.
  if (!text && error) *error = TarnJsonError{std::string(errorDomain), 0, _error.value_or("")};
  return text;
}

std::optional<std::string> JSONRepresentation(const Value& value) {
  TarnJsonWriterSettings humanReadable;
  humanReadable.setHumanReadable(true);
  std::optional<std::string> error;
  return JSONRepresentation(value, humanReadable, error);
}

std::optional<std::string> JSONRepresentation(const Value& value,
                                              const TarnJsonWriterSettings& settings,
                                              std::optional<std::string>& error) {
  TarnJsonWriter writer;
  static_cast<TarnJsonWriterSettings&>(writer) = settings;
  std::optional<std::string> text = writer.stringWithObject(value);
  if (!text) {
    systemLog("-JSONRepresentation failed. Error is: %@", writer.error());
    // Copied out because the local writer, and its error text, end with this call.
    error = writer.error();
  }
  return text;
}

}  // namespace tarn
