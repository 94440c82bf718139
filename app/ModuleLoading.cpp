#include "app/ModuleLoading.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace tarn {

void* loadModuleEntry(const char* modulePath, const char* entryName, std::string& problem) {
  std::error_code unknown;
  const std::filesystem::path command = std::filesystem::read_symlink("/proc/self/exe", unknown);
  const std::filesystem::path path = command.parent_path() / modulePath;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? dlsym(module, entryName) : nullptr;
  if (!entry) problem = dlerror();
  return entry;
}

}  // namespace tarn
