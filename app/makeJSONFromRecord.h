#pragma once
// The "make JSON from" command: turns the script's value, a record or a list, into
// pretty-printed JSON text, or compact and with sorted keys when "compactOutput" and "sortedKeys"
// are true. It never fails the script: on failure it logs why and replies "".
//
//   makeJSONFromRecord command;
//   command.setDirectParameter(Descriptor::list({Descriptor::integer(1)}));
//   std::get<std::string>(command.performDefaultImplementation());   // "[\n  1\n]"
//
// With "lines" true the value is a list, and the reply its JSON Lines: each element as one
// compact document, the lines joined by line breaks, an element that has no JSON form an empty
// line (logged); given line by line to the host's reply elements when it has them, and taken
// value by value from the streamed parameter when there is one.

#include <optional>
#include <string>

#include "JSON3/TarnJsonWriterSettings.h"
#include "host/scripting/ScriptCommand.h"

namespace tarn {

class makeJSONFromRecord : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override;

 private:
  // One compact document a line, as the reply's text or its elements.
  class JSONLinesWriting {
   public:
    JSONLinesWriting(makeJSONFromRecord& command, TarnJsonWriterSettings settings);
    // Nothing: a value that could not be unpacked.
    void write(const std::optional<Value>& element);
    // An empty line for a line that held no value.
    void keepGap();
    ScriptResult reply() { return std::move(text_); }

   private:
    void add(std::string line);

    makeJSONFromRecord& command_;
    TarnJsonWriterSettings settings_;
    size_t count_ = 0;
    std::string text_;
  };

  ScriptResult makeLines(const std::optional<Value>& value, TarnJsonWriterSettings settings);
  ScriptResult makeStreamedLines(TarnJsonWriterSettings settings);
};

}  // namespace tarn
