#include "app/FetchModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/ScriptingDefinition.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

using FetchEntry = ScriptCommand* (*)();

// Stands in for the fetch command when its module cannot load: like any failed fetch, it says
// why in the log and replies with empty text.
class unloadableFetchCommand : public ScriptCommand {
 public:
  explicit unloadableFetchCommand(std::string problem) : problem_(std::move(problem)) {}
  ScriptResult performDefaultImplementation() override {
    systemLog("Failed to load the fetch module: %s", problem_);
    return std::string();
  }

 private:
  std::string problem_;
};

std::filesystem::path modulePath() {
  std::error_code unknown;
  std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", unknown);
  return command.parent_path() / TARN_FETCH_MODULE;
}

// The module's entry, loaded once; nothing, and `problem` saying why, when it cannot load.
FetchEntry loadedEntry(std::string& problem) {
  static std::string loadProblem;
  static FetchEntry entry = []() -> FetchEntry {
    void* module = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    void* found = module ? dlsym(module, fetchModuleEntry) : nullptr;
    if (!found) loadProblem = dlerror();
    return reinterpret_cast<FetchEntry>(found);
  }();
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
