#pragma once
// How tarn's command line spells the application's commands (make, read, fetch), their options
// and help, for the scripting host to serve.
//
//   setHostedApplication(commandLineDefinition());

#include "host/scripting/CommandLineDefinition.h"

namespace tarn {

const CommandLineDefinition& commandLineDefinition();

}  // namespace tarn
