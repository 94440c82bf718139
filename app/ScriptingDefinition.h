#pragma once
// Tarn's scripting definition: the terms and codes of its three commands and of their named
// arguments, bound to the classes and keys that app/CommandNames.h names. app/Tarn.sdef states
// the same for the macOS bundle; a test keeps the two in step.
//
//   const CommandDefinition* fetch = findCommandDefinition(className::fetchJSONFromURL);
//   fetch->term;                     // "fetch JSON from"
//   fetch->arguments[0].key;         // "userName"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "app/CommandNames.h"
#include "host/scripting/SuiteDefinition.h"

namespace tarn {

// The most a fetched text may have: it must fit the cleaning pass and the UTF-8 check.
inline constexpr size_t largestMaximumSize = size_t(std::numeric_limits<int32_t>::max());

const SuiteDefinition& scriptingDefinition();
// The command bound to the class, or nothing.
const CommandDefinition* findCommandDefinition(std::string_view className);

}  // namespace tarn
