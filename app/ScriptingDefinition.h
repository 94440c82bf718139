#pragma once
// Tarn's scripting definition: the terms and codes of its three commands, the classes they are
// bound to and the keys of fetch's named arguments. app/Tarn.sdef states the same for the macOS
// bundle; a test keeps the two in step.
//
//   const CommandDefinition* fetch = findCommandDefinition(className::fetchJSONFromURL);
//   fetch->term;                     // "fetch JSON from"
//   fetch->arguments[0].key;         // "userName"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "host/scripting/SuiteDefinition.h"

namespace tarn {

// The names of the command classes that the commands are bound to and registered under.
namespace className {
inline constexpr std::string_view makeJSONFromRecord = "makeJSONFromRecord";
inline constexpr std::string_view readJSONToRecord = "readJSONToRecord";
inline constexpr std::string_view fetchJSONFromURL = "fetchJSONFromURL";
}  // namespace className

// The keys under which the host puts the commands' named arguments into evaluatedArguments.
namespace argumentKey {
inline constexpr std::string_view userName = "userName";
inline constexpr std::string_view userPassword = "userPassword";
inline constexpr std::string_view cleanFeed = "CleanFeed";
// fetch's request options: all left out, the request is the plain GET.
inline constexpr std::string_view headers = "headers";
inline constexpr std::string_view method = "method";
inline constexpr std::string_view body = "body";
inline constexpr std::string_view timeLimit = "timeLimit";
// make's output: compact text instead of pretty, members in the order of their keys.
inline constexpr std::string_view compactOutput = "compactOutput";
inline constexpr std::string_view sortedKeys = "sortedKeys";
// Given only by the command line (--max-size): no term of the dictionary names it.
inline constexpr std::string_view maximumSize = "maximumSize";
// Each command's: a failure is an error for the caller, not the empty reply.
inline constexpr std::string_view fail = "fail";
// Each command's: JSON Lines, a list of documents one a line, instead of one document.
inline constexpr std::string_view lines = "lines";
// fetch's: the reply is the response, {status:..., headers:{...}, value:...}.
inline constexpr std::string_view response = "response";
}  // namespace argumentKey

// The kinds of failure a caller who asks for failures is told (a bus error's last name part).
namespace failureKind {
// A text that is not JSON, or a value that has no JSON form.
inline constexpr std::string_view notJSON = "NotJSON";
// A request that was not sent, or that failed before its response ended.
inline constexpr std::string_view requestFailed = "RequestFailed";
// A response whose HTTP status is 400 or more.
inline constexpr std::string_view httpStatus = "HTTPStatus";
}  // namespace failureKind

// The most a fetched text may have: it must fit the cleaning pass and the UTF-8 check.
inline constexpr size_t largestMaximumSize = size_t(std::numeric_limits<int32_t>::max());

const SuiteDefinition& scriptingDefinition();
// The command bound to the class, or nothing.
const CommandDefinition* findCommandDefinition(std::string_view className);

}  // namespace tarn
