#include "app/ModuleLoading.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace tarn {

namespace {

// The module beside the running executable, by an absolute path only: a path relative to the
// current folder would load whatever library was planted there. Nothing, and `problem` saying
// why, when the executable's own path cannot be known (no readable /proc).
std::optional<std::filesystem::path> pathOf(const char* modulePath, std::string& problem) {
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
  // The kernel's path has no links left in it, so ".." of it is its folder's parent.
  return (command.parent_path() / modulePath).lexically_normal();
}

}  // namespace

void* loadModuleEntry(const char* modulePath, const char* entryName, std::string& problem) {
  const std::optional<std::filesystem::path> path = pathOf(modulePath, problem);
  if (!path) return nullptr;
  void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? dlsym(module, entryName) : nullptr;
  if (!entry) problem = dlerror();
  return entry;
}

}  // namespace tarn
