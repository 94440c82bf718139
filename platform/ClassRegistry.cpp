/*
 * Answers from one mutex-guarded table of names and flags, where a name never entered counts as
 * absent.
 */
#include "platform/ClassRegistry.h"

#include <map>
#include <mutex>
#include <string>

namespace tarn {

namespace {

std::mutex registryMutex;

// Call with registryMutex held; std::less<> lets find take a string_view without making a string.
std::map<std::string, bool, std::less<>>& registry() {
  static std::map<std::string, bool, std::less<>> classes{{"NSCache", true}};
  return classes;
}

}  // namespace

bool ClassRegistry::classExists(std::string_view name) {
  std::lock_guard lock(registryMutex);
  auto found = registry().find(name);
  return found != registry().end() && found->second;
}

void ClassRegistry::setClassAvailable(std::string_view name, bool available) {
  std::lock_guard lock(registryMutex);
  registry()[std::string(name)] = available;
}

}  // namespace tarn
