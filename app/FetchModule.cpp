#include "app/FetchModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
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

// The module beside the running executable, by an absolute path only: a path relative to the
// current folder would load whatever library was planted there. Nothing, and `problem` saying
// why, when the executable's own path cannot be known (no readable /proc).
std::optional<std::filesystem::path> modulePath(std::string& problem) {
  std::error_code failure;
  const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    problem = "the path of the running tarn is unknown: /proc/self/exe: " + failure.message();
    return std::nullopt;
  }
  if (!command.is_absolute()) {
    problem = "the path of the running tarn is unknown: /proc/self/exe gives " + command.string();
    return std::nullopt;
  }
  return command.parent_path() / TARN_FETCH_MODULE;
}

void* loadedModule(std::string& problem) {
  const std::optional<std::filesystem::path> path = modulePath(problem);
  if (!path) return nullptr;
  void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) problem = dlerror();
  return module;
}

// The module's entry, loaded once; nothing, and `problem` saying why, when it cannot load.
FetchEntry loadedEntry(std::string& problem) {
  static std::string loadProblem;
  static FetchEntry entry = []() -> FetchEntry {
    void* module = loadedModule(loadProblem);
    void* found = module ? dlsym(module, fetchModuleEntry) : nullptr;
    if (module && !found) loadProblem = dlerror();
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
