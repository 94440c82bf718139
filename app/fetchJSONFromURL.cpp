#include "app/fetchJSONFromURL.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "app/Base64.h"
#include "app/FeedCleaning.h"
#include "app/JSONReading.h"
#include "app/ScriptingDefinition.h"
#include "host/http/HttpClient.h"
#include "host/text/TextEncoding.h"
#include "platform/SystemLog.h"

namespace tarn {
namespace {

using Arguments = std::map<std::string, Value>;

// What a URL's password shows as in the log.
constexpr std::string_view passwordMask = "xxxxx";

// The named argument when it is text with something in it.
std::optional<std::string_view> nonEmptyText(const Arguments& arguments, std::string_view key) {
  auto found = arguments.find(std::string(key));
  if (found == arguments.end() || !found->second.isString() || found->second.string().empty())
    return std::nullopt;
  return found->second.string();
}

// Basic credentials (RFC 7617): "name:password" as UTF-8 bytes in Base64. Plain ASCII gives the
// same bytes as an ASCII conversion, and any other name or password is still sent.
void setCredentials(HttpRequest& request, const Arguments& arguments) {
  const std::optional<std::string_view> name = nonEmptyText(arguments, argumentKey::userName);
  if (!name) return;
  const std::optional<std::string_view> password =
      nonEmptyText(arguments, argumentKey::userPassword);
  if (!password) return;
  std::string credentials(*name);
  credentials += ':';
  credentials += *password;
  request.setValueForHTTPHeaderField("Basic " + base64Encoded(credentials), "Authorization");
}

// The most a fetched text may have: it must fit the cleaning pass and the UTF-8 check.
constexpr size_t largestMaximumSize = size_t(std::numeric_limits<int32_t>::max());

// The maximum size the arguments set (decimal digits, 1 to largestMaximumSize), the default when
// they set none, or nothing, with a log line, when what they set is no such number.
std::optional<size_t> maximumSize(const Arguments& arguments) {
  const std::optional<std::string_view> text = nonEmptyText(arguments, argumentKey::maximumSize);
  if (!text) return HttpRequest::defaultMaximumSize;
  size_t bytes = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), bytes);
  if (error == std::errc() && end == text->data() + text->size() && bytes >= 1 &&
      bytes <= largestMaximumSize)
    return bytes;
  systemLog("The maximum size is not a number of bytes from 1 to %@: %@",
            std::to_string(largestMaximumSize), *text);
  return std::nullopt;
}

// The body of a GET of the URL text; nothing without a well-formed URL or when the request fails.
std::optional<std::string> fetchedBody(const std::optional<std::string>& url,
                                       const Arguments& arguments,
                                       std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Url> requested;
  if (url) requested = Url::fromText(*url);
  const std::optional<size_t> bytes = maximumSize(arguments);
  if (!requested || !bytes) return std::nullopt;
  HttpRequest request(std::move(*requested));
  request.setMaximumSize(*bytes);
  if (timeout) request.setTimeoutIntervalForTesting(*timeout);
  setCredentials(request, arguments);
  return HttpClient::sendSynchronousRequest(request);
}

// The fetched text, kept in its UTF-8 form: the body when it is well-formed UTF-8.
std::optional<std::string> fetchedText(std::optional<std::string> body) {
  if (!body || findInvalidUTF8(*body)) return std::nullopt;
  return body;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Where the authority begins: after an http or https scheme, or any scheme followed by "//", and
// the slashes after it, which the URL parser takes in any number. Without a scheme, at the start.
size_t authorityStart(std::string_view url) {
  size_t start = 0;
  const size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon);
  const bool webScheme = scheme.size() <= 5 && startsWithIgnoringCase(scheme, "http") &&
                         (scheme.size() == 4 || startsWithIgnoringCase(scheme, "https"));
  if (colon != std::string_view::npos && (webScheme || url.substr(colon + 1, 2) == "//"))
    start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  return start;
}

bool isPort(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The end of the user-info part (its "@"), or npos. A password may hold a raw "/", "?" or "#",
// which ends the authority early: then "ann:se" is no host and port, and the user-info runs to
// the last "@".
size_t userInfoEnd(std::string_view url, size_t start) {
  const size_t authorityEnd = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, authorityEnd - start);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) return start + at;
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || isPort(authority.substr(colon + 1)))
    return std::string_view::npos;
  const size_t at = url.rfind('@');
  return at != std::string_view::npos && at > start ? at : std::string_view::npos;
}

// The end of the user name: its ":" or a percent-encoded one.
size_t userNameEnd(std::string_view userInfo) {
  for (size_t at = 0; at < userInfo.size(); ++at) {
    if (userInfo[at] == ':') return at + 1;
    if (startsWithIgnoringCase(userInfo.substr(at), "%3A")) return at + 3;
  }
  return std::string_view::npos;
}

// The URL text with the password of its user-info part ("http://ann:secret@host/") masked, so
// that no secret reaches the log, in every form the URL parser accepts and in the malformed ones
// it refuses; the text need not be a well-formed URL.
std::string withPasswordMasked(std::string_view url) {
  const size_t start = authorityStart(url);
  const size_t end = userInfoEnd(url, start);
  if (end == std::string_view::npos) return std::string(url);
  const size_t nameEnd = userNameEnd(url.substr(start, end - start));
  if (nameEnd == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, start + nameEnd));
  masked += passwordMask;
  masked += url.substr(end);
  return masked;
}

// The URL text as the cleaning line shows it.
std::optional<std::string> urlForLog(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  return withPasswordMasked(*url);
}

// The text left by the cleaning pass, or nothing when it has no UTF-8 form: taking off the last
// code unit can split a surrogate pair.
std::optional<std::string> cleanedText(std::string_view fetched) {
  const std::optional<std::u16string> text = utf16FromUTF8(fetched);
  if (!text) return std::nullopt;
  const std::u16string cleaned = FeedCleaning::cleanedText(*text);
  if (hasLoneSurrogate(cleaned)) return std::nullopt;
  return utf8FromUTF16(cleaned);
}

}  // namespace

ScriptResult fetchJSONFromURL::performDefaultImplementation() {
  const Arguments& arguments = evaluatedArguments();
  // No URL without text that has a UTF-8 form.
  const std::optional<std::string> url =
      directParameter() ? directParameter()->utf8Text() : std::nullopt;
  const std::optional<std::string> fetched =
      fetchedText(fetchedBody(url, arguments, timeoutForTesting_));
  systemLog("Data retrieved from URL is: %@", fetched);

  // Without a fetched text nothing is read, and only this command's line follows.
  std::optional<Value> value;
  if (arguments.contains(std::string(argumentKey::cleanFeed))) {
    systemLog("Feed cleaning requested for: %@", urlForLog(url));
    if (fetched) value = readJSONTelling(*this, cleanedText(*fetched));
  } else if (fetched) {
    value = readJSONTelling(*this, *fetched);
  }
  if (!value) {
    systemLog("Failed to parse the JSON from the url supplied by AppleScript");
    value = Value::string("");
  }
  // The host packs the value with the codec where the reply goes.
  return ValueReply{std::move(*value)};
}

}  // namespace tarn
