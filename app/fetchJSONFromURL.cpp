#include "app/fetchJSONFromURL.h"

#include <string>
#include <string_view>

#include "app/FeedCleaning.h"
#include "app/JSONReading.h"
#include "app/ScriptingDefinition.h"
#include "host/codec/ValueCodec.h"
#include "host/http/HttpClient.h"
#include "platform/Base64.h"
#include "platform/SystemLog.h"
#include "platform/TextEncoding.h"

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

// The body of a GET of the URL text; nothing without a well-formed URL or when the request fails.
std::optional<std::string> fetchedBody(const std::optional<std::string>& url,
                                       const Arguments& arguments,
                                       std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Url> requested;
  if (url) requested = Url::fromText(*url);
  if (!requested) return std::nullopt;
  HttpRequest request(std::move(*requested));
  if (timeout) request.setTimeoutIntervalForTesting(*timeout);
  setCredentials(request, arguments);
  return HttpClient::sendSynchronousRequest(request);
}

// The fetched text, kept in its UTF-8 form: the body when it is well-formed UTF-8.
std::optional<std::string> fetchedText(std::optional<std::string> body) {
  if (!body || findInvalidUTF8(*body)) return std::nullopt;
  return body;
}

// The URL text with the password of its user-info part ("http://ann:secret@host/") masked, so
// that no secret reaches the log; the text need not be a well-formed URL.
std::string withPasswordMasked(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const size_t authorityStart = schemeEnd + 3;
  const std::string_view authority =
      url.substr(authorityStart, url.find_first_of("/?#", authorityStart) - authorityStart);
  const size_t userInfoEnd = authority.rfind('@');
  if (userInfoEnd == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, userInfoEnd).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, authorityStart + colon + 1));
  masked += passwordMask;
  masked += url.substr(authorityStart + userInfoEnd);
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
  ValueCodec codec;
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
  return codec.pack(*value);
}

}  // namespace tarn
