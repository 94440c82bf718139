#pragma once
// The "make JSON from" command: turns the script's value, a record or a list, into
// pretty-printed JSON text, or compact and with sorted keys when "compactOutput" and "sortedKeys"
// are true. It never fails the script: on failure it logs why and replies "".
//
//   makeJSONFromRecord command;
//   command.setDirectParameter(Descriptor::list({Descriptor::integer(1)}));
//   std::get<std::string>(command.performDefaultImplementation());   // "[\n  1\n]"

#include "host/scripting/ScriptCommand.h"

namespace tarn {

class makeJSONFromRecord : public ScriptCommand {
 public:
  ScriptResult performDefaultImplementation() override;

 private:
  bool isSetTrue(std::string_view key) const;
};

}  // namespace tarn
