#include "app/FetchModule.h"

#include <sysexits.h>

#include <string>

#include "app/ModuleLoading.h"
#include "app/ScriptingDefinition.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

using FetchEntry = ScriptCommand* (*)();

// Stands in for the fetch command when its module cannot load: like any fetch that sends no
// request, it says why in the log and on standard error, fails as a service that did not
// answer and replies with empty text.
class unloadableFetchCommand : public ScriptCommand {
 public:
  explicit unloadableFetchCommand(std::string problem) : problem_(std::move(problem)) {}
  ScriptResult performDefaultImplementation() override {
    systemLog("Failed to load the fetch module: %s", problem_);
    const std::string reason =
        "the request was not sent: cannot load the fetch module: " + problem_;
    addDiagnostic(reason);
    setFailure({EX_UNAVAILABLE, failureKind::requestFailed, reason});
    return std::string();
  }

 private:
  std::string problem_;
};

// The module's entry, loaded once (a fetch that comes while another loads it waits for it);
// nothing, and `problem` saying why, when it cannot load.
FetchEntry loadedEntry(std::string& problem) {
  static std::string loadProblem;
  static FetchEntry entry = reinterpret_cast<FetchEntry>(
      loadModuleEntry(TARN_FETCH_MODULE, fetchModuleEntry, loadProblem));
  problem = loadProblem;
  return entry;
}

std::unique_ptr<ScriptCommand> makeFetchCommand() {
  std::string problem;
  if (FetchEntry entry = loadedEntry(problem)) return std::unique_ptr<ScriptCommand>(entry());
  return std::make_unique<unloadableFetchCommand>(std::move(problem));
}

}  // namespace

void registerFetchModule(CommandRegistry& registry) {
  registry.registerClass(className::fetchJSONFromURL, makeFetchCommand);
}

}  // namespace tarn
