#pragma once
// Parts of tarn that bring libraries of their own (the fetch command's curl, OpenSSL and ICU;
// the bus service's libsystemd) are modules that tarn loads only when they are used, so that
// make and read start with the C and C++ runtimes alone. A module lives in ../LIBDIR/tarn/ from
// tarn's own folder, in the build folder as installed; it calls tarn's own functions, which tarn
// offers it (tarn.dynamic-list).
//
//   std::string problem;
//   void* entry = loadModuleEntry(TARN_FETCH_MODULE, "tarnMakeFetchJSONFromURL", problem);

#include <string>

namespace tarn {

// The module's entry, the module staying loaded for the rest of the process; nothing, with
// `problem` saying why, when it cannot load. `modulePath` is relative to tarn's own folder.
void* loadModuleEntry(const char* modulePath, const char* entryName, std::string& problem);

}  // namespace tarn
