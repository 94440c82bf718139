#pragma once
// The names by which Tarn's commands are known wherever they are bound, registered, given or
// read: the command classes, the keys of their named arguments in evaluatedArguments, and the
// kinds of their failures.
//
//   registry.registerClass<readJSONToRecord>(className::readJSONToRecord);
//   command.evaluatedArguments().contains(std::string(argumentKey::cleanFeed));

#include <string_view>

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

}  // namespace tarn
