#pragma once
// The options of a fetch request that a script may give: header fields, a method, a body and a
// time limit. The checks refuse a value before any request is made (the scripting definition
// names them for its arguments); the command then reads the values as requestOptionsFrom gives
// them.
//
//   checkHeaders(record);        // "expected header names that are tokens ..., found 'X Y'"
//   RequestOptions options = requestOptionsFrom(command.evaluatedArguments());
//   options.body;                // {"name":"x"} for body {name:"x"}, with its Content-Type

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "values/Value.h"

namespace tarn {

// The most header fields a request sets, and bytes of their names and values: more than servers
// take (commonly 100 fields, 8 to 64 KiB).
inline constexpr size_t maximumHeaderFields = 256;
inline constexpr size_t maximumHeaderBytes = 64 * 1024;

// Why each argument's value is refused, or nothing (the suite's ArgumentCheck). No text names a
// header's value, which may be a secret.
std::optional<std::string> checkHeaders(const Value& headers);
std::optional<std::string> checkMethod(const Value& method);
std::optional<std::string> checkBody(const Value& body);
std::optional<std::string> checkTimeLimit(const Value& seconds);

struct RequestOptions {
  std::vector<std::pair<std::string, std::string>> headers;  // (name, value) in their order
  std::optional<std::string> method;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeLimit;
};

// The options the arguments give; nothing set for those left out. A body of a record or a list
// is its compact JSON with "Content-Type: application/json", one of text its UTF-8 bytes with
// "Content-Type: text/plain; charset=utf-8", unless a header names a type; a body without a
// method goes as a POST's. Nothing, with `problem` set, when an argument is one the checks
// refuse, a body makes no JSON or goes with GET or HEAD.
std::optional<RequestOptions> requestOptionsFrom(const std::map<std::string, Value>& arguments,
                                                 std::string& problem);

}  // namespace tarn
