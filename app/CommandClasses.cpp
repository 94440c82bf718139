#include "app/CommandClasses.h"

#include <sysexits.h>

#include "app/CommandNames.h"
#include "app/fetchJSONFromURL.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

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

std::unique_ptr<ScriptCommand> unloadableFetch(const std::string& problem) {
  return std::make_unique<unloadableFetchCommand>(problem);
}

constexpr std::string_view fetchClasses[] = {className::fetchJSONFromURL};

// tarn finds the module from its own folder, the same way in the build folder and installed.
constexpr CommandModule fetchModule = {
    {"tarn", TARN_FETCH_MODULE, fetchModuleEntry}, fetchClasses, unloadableFetch};

}  // namespace

void registerCommandClasses(CommandRegistry& registry) {
  registry.registerClass<makeJSONFromRecord>(className::makeJSONFromRecord);
  registry.registerClass<readJSONToRecord>(className::readJSONToRecord);
  registry.registerModuleClasses(fetchModule);
}

}  // namespace tarn
