/*
 * Fills the shared command registry and sets the command line's definition as the hosted
 * application before applicationMain takes over and gives the exit status.
 */
#include "app/CommandClasses.h"
#include "app/CommandLine.h"
#include "app/FetchModule.h"
#include "app/HeapTuning.h"
#include "host/scripting/ScriptingHost.h"

int main(int argc, char** argv) {
  tarn::keepFreedMemoryForReuse();
  tarn::registerDocumentCommandClasses(tarn::CommandRegistry::shared());
  tarn::registerFetchModule(tarn::CommandRegistry::shared());
  tarn::setHostedApplication(tarn::commandLineDefinition());
  return tarn::applicationMain(argc, argv);
}
