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

#include "host/scripting/ScriptCommand.h"

namespace tarn {

class readJSONToRecord : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override;
};

}  // namespace tarn
