/*
 * Turns a Value into JSON text by running a stream writer over it, with an accumulator as the
 * writer's delegate to collect the output. Each call makes its own stream writer and copies the
 * front's settings into it, so what lasts between calls is the settings and the latest error text.
 * The text comes back whole or goes to a caller's delegate, and the free functions wrap both ways
 * with a temporary front that logs a failure.
 */
#include "JSON3/TarnJsonWriter.h"

#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonStreamWriterAccumulator.h"
#include "platform/AssertionHandler.h"
#include "platform/SystemLog.h"

namespace tarn {

// Whatever is not a Dictionary goes to writeArray, so callers must first rule out other kinds of
// value.
bool TarnJsonWriter::writeDocument(const Value& object, TarnJsonStreamWriter& writer,
                                   TarnJsonStreamWriterAccumulator& accumulator) {
  // Assigns just the settings base of the writer; the rest of its state is untouched.
  static_cast<TarnJsonWriterSettings&>(writer) = *this;
  writer.setDelegate(&accumulator);
  if (object.isDictionary() ? writer.writeObject(object) : writer.writeArray(object)) return true;
  _error = writer.error();
  return false;
}

std::optional<std::string> TarnJsonWriter::dataWithObject(const Value& object) {
  _error.reset();
  if (!object.isDictionary() && !object.isArray()) {
    // A proxy is written by a call of its own, with a writer of its own.
    if (object.isOther())
      if (std::optional<Value> proxy = object.other().proxyForJson()) return dataWithObject(*proxy);
    // Reached by a value that is neither a container nor an Other, and by an Other that offers no
    // proxy; a proxy of such a kind gets here through the recursion.
    _error = "Not valid type for JSON";
    return std::nullopt;
  }
  TarnJsonStreamWriterAccumulator accumulator;
  TarnJsonStreamWriter writer;
  if (!writeDocument(object, writer, accumulator)) return std::nullopt;
  // Taken only after success; on failure the partial text goes away with the accumulator.
  return accumulator.takeData();
}

bool TarnJsonWriter::writeObjectToDelegate(const Value& object,
                                           TarnJsonStreamWriterDelegate& delegate) {
  // The piecewise path below does not pass through dataWithObject, so an earlier call's error has
  // to be cleared here.
  _error.reset();
  TarnJsonStreamWriter writer;
  // Must precede writesWhole, which is asked of this writer before writeDocument copies the
  // settings again.
  static_cast<TarnJsonWriterSettings&>(writer) = *this;
  if ((!object.isDictionary() && !object.isArray()) || !writer.writesWhole(object)) {
    // Written whole first, so that a failure hands nothing on.
    std::optional<std::string> data = dataWithObject(object);
    if (data) delegate.writerAppendBytesLength(writer, data->data(), data->size());
    return data.has_value();
  }
  TarnJsonStreamWriterAccumulator pieces(delegate);
  if (!writeDocument(object, writer, pieces))
    AssertionHandler::handleFailure("-[TarnJsonWriter writeObjectToDelegate:]", this,
                                    "JSON3/TarnJsonWriter", __LINE__,
                                    "A value found writable failed: %s", _error.value_or(""));
  pieces.passOn(writer);
  return true;
}

std::optional<std::string> TarnJsonWriter::stringWithObject(const Value& object) {
  // The bytes are UTF-8 already: every String holds well-formed UTF-8 and escapes are ASCII.
  return dataWithObject(object);
}

std::optional<std::string> TarnJsonWriter::stringWithObjectError(const Value& object,
                                                                 TarnJsonError* error) {
  std::optional<std::string> text = stringWithObject(object);
  if (!text && error) *error = TarnJsonError{std::string(errorDomain), 0, _error.value_or("")};
  return text;
}

std::optional<std::string> JSONRepresentation(const Value& value) {
  TarnJsonWriterSettings humanReadable;
  humanReadable.setHumanReadable(true);
  // Dropped on return, so the log line is the caller's only account of the failure.
  std::optional<std::string> error;
  return JSONRepresentation(value, humanReadable, error);
}

namespace {

// The entry's front and its failure's log line, around one way of writing.
template <typename Write>
auto represent(const TarnJsonWriterSettings& settings, std::optional<std::string>& error,
               Write write) {
  TarnJsonWriter writer;
  static_cast<TarnJsonWriterSettings&>(writer) = settings;
  // Either an optional string or a bool; the test below reads both as success or failure.
  auto written = write(writer);
  if (!written) {
    systemLog("-JSONRepresentation failed. Error is: %@", writer.error());
    // Assigned only on failure: after a success the caller's variable keeps what it held before.
    error = writer.error();
  }
  return written;
}

}  // namespace

std::optional<std::string> JSONRepresentation(const Value& value,
                                              const TarnJsonWriterSettings& settings,
                                              std::optional<std::string>& error) {
  return represent(settings, error,
                   [&value](TarnJsonWriter& writer) { return writer.stringWithObject(value); });
}

bool JSONRepresentation(const Value& value, const TarnJsonWriterSettings& settings,
                        TarnJsonStreamWriterDelegate& output, std::optional<std::string>& error) {
  return represent(settings, error, [&](TarnJsonWriter& writer) {
    return writer.writeObjectToDelegate(value, output);
  });
}

}  // namespace tarn
