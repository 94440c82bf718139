#pragma once
// The "read JSON from" command: turns the script's JSON text into a record or a list. It never
// fails the script: on failure it logs why and replies with empty text.
//
//   readJSONToRecord command;
//   command.setDirectParameter(*Descriptor::text(R"({"a":[1,true,null]})"));
//   replyDescriptor(command.performDefaultImplementation());   // {a:{1, true, missing value}}
//
// The reply is the Value read, which the host packs with the codec straight into where the reply
// goes, so a large document's reply is printed without a descriptor tree.
//
// With "lines" true the text holds documents one after another (JSON Lines), and the reply is
// the list of their values, empty text for each that is not JSON; given to the host's reply
// elements one by one as each ends, when it has them, and read from the streamed parameter as it
// comes, when there is one (app/JSONReading.h).

#include "host/scripting/ScriptCommand.h"

namespace tarn {

class readJSONToRecord : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override;

 private:
  ScriptResult readLines();
  // The reply when there is no text to read, its failure set and its line logged.
  Value failed();
};

}  // namespace tarn
