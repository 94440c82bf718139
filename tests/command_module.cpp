// A made-up application's command classes in a module of their own, for the command module test:
// its entry registers sayHello as a linked class is registered, and counts how often it ran.
#include <atomic>
#include <string>

#include "host/scripting/CommandRegistry.h"

namespace {

std::atomic<int> entryRuns = 0;

class sayHello : public tarn::ScriptCommand {
 public:
  tarn::ScriptResult performDefaultImplementation() override {
    return "Hello from a module (its entry ran " + std::to_string(entryRuns.load()) + " time)";
  }
};

}  // namespace

extern "C" void greeterRegisterCommands(tarn::CommandRegistry& registry) {
  ++entryRuns;
  registry.registerClass<sayHello>("sayHello");
}
