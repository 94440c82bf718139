#include "app/CommandClasses.h"
#include "host/scripting/ScriptingHost.h"

int main(int argc, char** argv) {
  tarn::registerCommandClasses(tarn::CommandRegistry::shared());
  return tarn::applicationMain(argc, argv);
}
