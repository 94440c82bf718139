#pragma once
// The platform classes that this build offers, looked up by name, as code that adapts to the
// platform asks whether a class exists ("NSCache", the memory cache, is in every normal build).

#include <string_view>

namespace tarn {

class ClassRegistry {
 public:
  static bool classExists(std::string_view name);
  // Hides or restores a class; for tests of the code paths without it.
  static void setClassAvailable(std::string_view name, bool available);
};

}  // namespace tarn
