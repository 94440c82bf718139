/*
 * Registers the command classes and sets the application definition before applicationMain runs,
 * whose result becomes the exit status.
 */
#include "app/CommandClasses.h"
#include "app/CommandLine.h"
#include "host/process/HeapTuning.h"
#include "host/scripting/ScriptingHost.h"

int main(int argc, char** argv) {
  tarn::keepFreedMemoryForReuse();
  tarn::registerCommandClasses(tarn::CommandRegistry::shared());
  tarn::setHostedApplication(tarn::commandLineDefinition());
  return tarn::applicationMain(argc, argv);
}
