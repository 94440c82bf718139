/*
 * Checks the arguments of a fetch request and builds its options from them. Each check takes one
 * value and gives the text of its refusal, or nothing when the value will do. requestOptionsFrom
 * runs the checks over the arguments that are present, and only then reads the values, relying on
 * the types and ranges the checks have established. The body comes last, because it depends on the
 * method and headers already gathered.
 */
#include "app/RequestOptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "JSON3/TarnJsonWriter.h"
#include "app/ScriptingDefinition.h"
#include "host/http/HeaderFields.h"

namespace tarn {
namespace {

// Kept in upper case, the form a script's method is also brought to once it has been accepted.
constexpr std::string_view methods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD"};
// A request lasts at most 5 minutes in all, so a longer time without data could never pass.
constexpr double longestTimeLimit = 300;

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The number a Value holds, when it is one.
std::optional<double> numberOf(const Value& value) {
  // A boolean counts as a number in a Value, so it is turned away here; otherwise true could pass
  // as a time limit of one second.
  if (!value.isNumber() || value.numberKind() == NumberKind::Boolean) return std::nullopt;
  switch (value.numberKind()) {
    case NumberKind::SignedInteger: return double(value.signedInteger());
    case NumberKind::UnsignedInteger: return double(value.unsignedInteger());
    case NumberKind::Real: return value.real();
    case NumberKind::Decimal: return value.decimal().toDouble();
    case NumberKind::Boolean: break;
  }
  return std::nullopt;
}

// Null when the argument was left out. The pointer is into the map, so it holds only as long as
// the map's entry does.
const Value* argument(const std::map<std::string, Value>& arguments, std::string_view key) {
  auto found = arguments.find(std::string(key));
  return found == arguments.end() ? nullptr : &found->second;
}

// Header names are compared without regard to case, so a script's "content-type" counts as
// "Content-Type".
bool namesHeader(const RequestOptions& options, std::string_view name) {
  return std::any_of(options.headers.begin(), options.headers.end(),
                     [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

}  // namespace

// The count and the total size are checked before any name or value is examined, so an oversized
// record is refused with its size, whatever its fields hold.
std::optional<std::string> checkHeaders(const Value& headers) {
  // {} is an empty list to AppleScript, and means no fields.
  if (headers.isArray() && headers.array().empty()) return std::nullopt;
  if (!headers.isDictionary()) return "expected a record of header fields for headers";
  if (headers.dictionary().size() > maximumHeaderFields)
    return "expected at most " + std::to_string(maximumHeaderFields) +
           " header fields for headers, found " + std::to_string(headers.dictionary().size());
  // Only text is counted here; a key or value of another type adds nothing, and the loop below
  // refuses it.
  size_t bytes = 0;
  for (const Member& member : headers.dictionary())
    for (const Value* text : {&member.key, &member.value})
      if (text->isString()) bytes += text->string().size();
  if (bytes > maximumHeaderBytes)
    return "expected at most " + std::to_string(maximumHeaderBytes) +
           " bytes of header names and values for headers, found " + std::to_string(bytes);
  for (const Member& member : headers.dictionary()) {
    if (!member.key.isString() || !isHeaderFieldName(member.key.string()))
      return "expected header names that are tokens (letters, digits and !#$%&'*+-.^_`|~) for "
             "headers, found " +
             quoted(member.key.description());
    if (!member.value.isString())
      return "expected text for the header " + std::string(member.key.string());
    // The key has passed the token check by now, so the message can quote it without line breaks
    // or control characters.
    if (!isHeaderFieldValue(member.value.string()))
      return "expected a header value without CR, LF or NUL, found one in the header " +
             std::string(member.key.string());
  }
  return std::nullopt;
}

// A value that is not text skips the comparison and gets the same refusal, shown by its
// description.
std::optional<std::string> checkMethod(const Value& method) {
  if (method.isString())
    for (std::string_view known : methods)
      if (equalsIgnoringCase(method.string(), known)) return std::nullopt;
  return "expected GET, POST, PUT, PATCH, DELETE or HEAD for method, found " +
         quoted(method.isString() ? method.string() : method.description());
}

std::optional<std::string> checkBody(const Value& body) {
  if (body.isDictionary() || body.isArray() || body.isString()) return std::nullopt;
  return "expected a record, a list or text for body, found " + quoted(body.description());
}

std::optional<std::string> checkTimeLimit(const Value& seconds) {
  const std::optional<double> number = numberOf(seconds);
  // Zero, negative numbers and NaN fail the comparison with 0. A tiny limit such as 0.0001 passes,
  // and later rounds from 0.1 to 0 milliseconds and is raised to 1.
  if (number && *number > 0 && *number <= longestTimeLimit) return std::nullopt;
  return "expected a number of seconds above 0 and at most 300 for time limit, found " +
         quoted(seconds.description());
}

std::optional<RequestOptions> requestOptionsFrom(const std::map<std::string, Value>& arguments,
                                                 std::string& problem) {
  using Check = std::optional<std::string> (*)(const Value&);
  const std::pair<std::string_view, Check> checks[] = {{argumentKey::headers, checkHeaders},
                                                       {argumentKey::method, checkMethod},
                                                       {argumentKey::body, checkBody},
                                                       {argumentKey::timeLimit, checkTimeLimit}};
  // The checks run in the order of the table and the first refusal ends the work, so one problem
  // is told at a time. The unchecked reads below, such as string() and the dereferenced numberOf,
  // depend on this loop having passed.
  for (const auto& [key, check] : checks)
    if (const Value* value = argument(arguments, key))
      if (std::optional<std::string> refused = check(*value)) {
        problem = *refused;
        return std::nullopt;
      }

  RequestOptions options;
  // An empty list also passes checkHeaders, so the type is tested again before the dictionary is
  // read.
  if (const Value* headers = argument(arguments, argumentKey::headers);
      headers && headers->isDictionary())
    for (const Member& member : headers->dictionary())
      options.headers.emplace_back(member.key.string(), member.value.string());
  if (const Value* method = argument(arguments, argumentKey::method)) {
    options.method = method->string();
    // "get" becomes "GET", which the exact comparison with GET and HEAD below needs.
    for (char& c : *options.method) c = char(std::toupper(static_cast<unsigned char>(c)));
  }
  // Kept in whole milliseconds; one below that is the least there is, not none.
  if (const Value* seconds = argument(arguments, argumentKey::timeLimit))
    options.timeLimit =
        std::chrono::milliseconds(std::max(1LL, std::llround(*numberOf(*seconds) * 1000)));
  if (const Value* body = argument(arguments, argumentKey::body)) {
    const bool text = body->isString();
    // Text is sent as it stands, without JSON quotes; only records and lists go through the
    // writer, which may refuse a value inside them.
    if (text) {
      options.body = body->string();
    } else {
      TarnJsonWriterSettings compact;
      std::optional<std::string> error;
      options.body = JSONRepresentation(*body, compact, error);
      if (!options.body) {
        problem = "the body makes no JSON: " + error.value_or("");
        return std::nullopt;
      }
    }
    // As curl -d: a body without a method is a POST's.
    if (!options.method) options.method = "POST";
    // With the default already filled in, only a method the script gave itself can be refused
    // here.
    if (*options.method == "GET" || *options.method == "HEAD") {
      problem = "a " + *options.method + " sends no body; give POST, PUT, PATCH or DELETE";
      return std::nullopt;
    }
    // The type is added only when the script named none, so a script can send a record under a
    // JSON type of its own choosing.
    if (!namesHeader(options, "Content-Type"))
      options.headers.emplace_back("Content-Type",
                                   text ? "text/plain; charset=utf-8" : "application/json");
  }
  return options;
}

}  // namespace tarn
