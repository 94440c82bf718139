#include "host/process/ModuleLoading.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace tarn {

namespace {

// The module beside the running executable, by an absolute path only: a path relative to the
// current folder would load whatever library was planted there. Nothing, and `problem` saying
// why, when the executable's own path cannot be known (no readable /proc).
std::optional<std::filesystem::path> pathOf(const ModuleDefinition& module, std::string& problem) {
  const std::string unknown =
      "the path of the running " + std::string(module.program) + " is unknown: ";
  std::error_code failure;
  const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    problem = unknown + "/proc/self/exe: " + failure.message();
    return std::nullopt;
  }
  if (!command.is_absolute()) {
    problem = unknown + "/proc/self/exe gives " + command.string();
    return std::nullopt;
  }
  // The kernel's path has no links left in it, so ".." of it is its folder's parent.
  return (command.parent_path() / module.path).lexically_normal();
}

}  // namespace

void* loadModuleSymbol(const ModuleDefinition& module, std::string& problem) {
  const std::optional<std::filesystem::path> path = pathOf(module, problem);
  if (!path) return nullptr;
  void* loaded = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = loaded ? dlsym(loaded, module.entry) : nullptr;
  if (!entry) problem = dlerror();
  return entry;
}

}  // namespace tarn
