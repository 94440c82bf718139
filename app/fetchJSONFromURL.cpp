#include "app/fetchJSONFromURL.h"

#include <sysexits.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "app/FeedCleaning.h"
#include "app/JSONReading.h"
#include "app/RequestOptions.h"
#include "app/ScriptingDefinition.h"
#include "host/http/Base64.h"
#include "host/http/HeaderFields.h"
#include "host/http/HttpClient.h"
#include "host/text/TextEncoding.h"
#include "platform/SystemLog.h"
#include "values/MemoryBudget.h"

namespace tarn {
namespace {

using Arguments = std::map<std::string, Value>;

// The named argument when it is text with something in it.
std::optional<std::string_view> nonEmptyText(const Arguments& arguments, std::string_view key) {
  auto found = arguments.find(std::string(key));
  if (found == arguments.end() || !found->second.isString() || found->second.string().empty())
    return std::nullopt;
  return found->second.string();
}

// Basic credentials (RFC 7617): "name:password" as UTF-8 bytes in Base64. Plain ASCII gives the
// same bytes as an ASCII conversion, and any other name or password is still sent.
void setCredentials(HttpRequest& request, const Arguments& arguments, ScriptCommand& command) {
  const std::optional<std::string_view> name = nonEmptyText(arguments, argumentKey::userName);
  const std::optional<std::string_view> password =
      nonEmptyText(arguments, argumentKey::userPassword);
  if (password && !name)
    command.addDiagnostic("a password without a user name: no credentials sent");
  if (!name || !password) return;
  std::string credentials(*name);
  credentials += ':';
  credentials += *password;
  request.addSecret(*password);
  request.addSecret(credentials);
  request.setValueForHTTPHeaderField("Basic " + base64Encoded(credentials), "Authorization");
}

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

// A request that did not get its body, told, and failed as a service that did not answer.
std::nullopt_t requestFailed(ScriptCommand& command, const std::string& reason) {
  command.addDiagnostic(reason);
  command.setFailure({EX_UNAVAILABLE, failureKind::requestFailed, reason});
  return std::nullopt;
}

// The request the arguments ask for, with its options set; nothing when it cannot be made.
std::optional<HttpRequest> requestFor(Url url, const Arguments& arguments,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      ScriptCommand& command) {
  const std::optional<size_t> bytes = maximumSize(arguments);
  if (!bytes)
    return requestFailed(command,
                         "the request was not sent: the maximum size is no number of bytes");
  std::string problem;
  std::optional<RequestOptions> options = requestOptionsFrom(arguments, problem);
  if (!options) return requestFailed(command, "the request was not sent: " + problem);
  HttpRequest request(std::move(url));
  request.setMaximumSize(*bytes);
  if (options->timeLimit) request.setTimeoutInterval(*options->timeLimit);
  if (timeout) request.setTimeoutInterval(*timeout);
  setCredentials(request, arguments, command);
  // A header given names its own credentials, over those of a user name and password.
  for (const auto& [name, value] : options->headers)
    if (!request.setValueForHTTPHeaderField(value, name))
      return requestFailed(command, "the request was not sent: the header " + name +
                                        " is no name and value of a header field");
  if (options->method) request.setHTTPMethod(*options->method);
  if (options->body) request.setHTTPBody(std::move(*options->body));
  request.setStopToken(command.stopToken());
  return request;
}

// The charset parameter of a Content-Type field ("text/html; charset=ISO-8859-1"), or nothing.
std::optional<std::string> declaredCharset(std::string_view contentType) {
  for (size_t at = contentType.find(';'); at != std::string_view::npos;
       at = contentType.find(';', at + 1)) {
    std::string_view parameter = contentType.substr(at + 1);
    parameter = parameter.substr(0, parameter.find(';'));
    parameter.remove_prefix(std::min(parameter.find_first_not_of(" \t"), parameter.size()));
    if (!startsWithIgnoringCase(parameter, "charset=")) continue;
    std::string_view charset = parameter.substr(8);
    charset = charset.substr(0, charset.find_last_not_of(" \t") + 1);
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
    return std::string(charset);
  }
  return std::nullopt;
}

// What the reply shows of a response, when it is asked for: its status and header fields.
struct ResponseHead {
  int status;
  std::vector<std::pair<std::string, std::string>> fields;
};

// {status:200, headers:{...}, value:...}: the fields under their names in the order each first
// came, a repeated one joined by ", " as HTTP joins it, but set-cookie, which no comma can join,
// always a list of the fields as sent.
Value responseRecord(const ResponseHead& head, Value value) {
  std::vector<std::pair<std::string_view, std::vector<Value>>> named;
  for (const std::pair<std::string, std::string>& field : head.fields) {
    auto same = std::find_if(named.begin(), named.end(),
                             [&](const auto& seen) { return seen.first == field.first; });
    if (same == named.end()) same = named.insert(named.end(), {field.first, {}});
    same->second.push_back(Value::string(field.second));
  }
  std::vector<Member> fields;
  for (auto& [name, values] : named) {
    if (name == "set-cookie") {
      fields.push_back({Value::string(name), Value::array(values)});
      continue;
    }
    std::string joined(values.front().string());
    for (size_t i = 1; i < values.size(); ++i) (joined += ", ") += values[i].string();
    fields.push_back({Value::string(name), Value::string(joined)});
  }
  std::vector<Member> members = {{Value::string("status"), Value::signedInteger(head.status)},
                                 {Value::string("headers"), Value::dictionary(fields)},
                                 {Value::string("value"), std::move(value)}};
  return Value::dictionary(members);
}

// The body of the request of the URL text, whatever its status; nothing without a well-formed
// URL, when the request fails or when the body is not UTF-8. Each, and a status that is not 2xx,
// says why on standard error and sets the failure's status (69 for the request, 65 for data).
// `secrets` gets what the request sent that no log line may show.
std::optional<std::string> fetchedBody(const std::optional<std::string>& url,
                                       const Arguments& arguments,
                                       std::optional<std::chrono::milliseconds> timeout,
                                       ScriptCommand& command, SecretMask& secrets,
                                       std::optional<ResponseHead>& head) {
  std::string problem = "the URL is not UTF-8 text";
  std::optional<Url> requested;
  if (url) requested = Url::fromText(*url, problem);
  if (!requested) return requestFailed(command, "the request was not sent: " + problem);
  std::optional<HttpRequest> request =
      requestFor(std::move(*requested), arguments, timeout, command);
  if (!request) return std::nullopt;
  secrets = request->secrets();
  HttpResponse response = HttpClient::sendSynchronousRequest(*request);
  if (!response.body) return requestFailed(command, "the request failed: " + response.failure);
  head = ResponseHead{response.status, std::move(response.headerFields)};
  if (!response.notFollowed.empty()) {
    const std::string reason = "the redirect to " + response.notFollowed + " was not followed: a " +
                               request->method() + " goes on to no other origin";
    command.addDiagnostic(reason);
    command.setFailure({EX_UNAVAILABLE, failureKind::requestFailed, reason});
  }
  if (response.status < 200 || response.status > 299) {
    std::string answer = "the server answered " + std::to_string(response.status);
    if (!response.reasonPhrase.empty()) answer += " " + response.reasonPhrase;
    command.addDiagnostic(answer);
    if (response.status >= 400)
      command.setFailure({EX_UNAVAILABLE, failureKind::httpStatus, answer});
  }
  if (findInvalidUTF8(*response.body)) {
    const std::optional<std::string> charset = declaredCharset(response.contentType);
    const std::string reason =
        "the body is not UTF-8 text (" +
        (charset ? "its declared charset is " + *charset : std::string("it declares no charset")) +
        ")";
    command.addDiagnostic(reason);
    command.setFailure({EX_DATAERR, failureKind::notJSON, reason});
    return std::nullopt;
  }
  return std::move(response.body);
}

// The URL text as the cleaning line shows it.
std::optional<std::string> urlForLog(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  return maskedUrlText(*url);
}

// The trees that fetches read take at most this many times the largest maximum size of a
// response among them in memory, all of them together: 1 GiB for the default 256 MiB. A tree
// takes 16 bytes a value, and a value may take as little as two bytes of text ("1,"), so that
// a small body that inflates may ask for 8 times its size and more while it is read.
constexpr size_t treeBoundMultiple = 4;

// The one budget of every fetch's tree, with its bound raised to that of the largest maximum
// size asked for so far.
MemoryBudget& fetchedTrees(size_t maximumSize) {
  static MemoryBudget trees(treeBoundMultiple * HttpRequest::defaultMaximumSize);
  if (treeBoundMultiple * maximumSize > trees.limit())
    trees.setLimit(treeBoundMultiple * maximumSize);
  return trees;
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
  SecretMask secrets;
  std::optional<ResponseHead> head;
  const std::optional<std::string> fetched =
      fetchedBody(url, arguments, timeoutForTesting_, *this, secrets, head);
  // A server that echoes the request would show its secrets: the reply keeps them, the log not.
  if (fetched && !secrets.empty())
    systemLog("Data retrieved from URL is: %@", secrets.masked(*fetched));
  else
    systemLog("Data retrieved from URL is: %@", fetched);

  // A body came only with a maximum size that holds: asking again logs nothing.
  MemoryBudget::Scope treeBound(fetchedTrees(fetched ? maximumSize(arguments).value_or(0) : 0));
  const bool cleaning = arguments.contains(std::string(argumentKey::cleanFeed));
  std::optional<std::string> cleaned;
  if (cleaning) {
    systemLog("Feed cleaning requested for: %@", urlForLog(url));
    if (fetched) cleaned = cleanedText(*fetched);
  }
  const std::optional<std::string>& text = cleaning ? cleaned : fetched;
  // The response holds the documents' list whole.
  const bool withResponse = head && isArgumentTrue(argumentKey::response);
  if (text && isArgumentTrue(argumentKey::lines)) {
    ScriptResult documents =
        readJSONLinesTelling(*this, withResponse ? nullptr : replyElements(), *text);
    if (!withResponse) return documents;
    return replyWith(responseRecord(*head, std::move(std::get<ValueReply>(documents).value)));
  }

  // Without a fetched text nothing is read, and only this command's line follows; the failure
  // is the request's, or the reader's.
  std::optional<Value> value;
  if (fetched) value = readJSONTelling(*this, text);
  if (!value) systemLog("Failed to parse the JSON from the url supplied by AppleScript");
  if (withResponse)
    return replyWith(
        responseRecord(*head, value ? std::move(*value) : Value::typeValue(missingValueCode)));
  // The host packs the value with the codec where the reply goes.
  return ValueReply{value ? std::move(*value) : Value::string("")};
}

ScriptResult fetchJSONFromURL::replyWith(Value record) {
  if (ReplyElements* elements = replyElements()) {
    elements->element(ValueReply{std::move(record)});
    return std::string();
  }
  return ValueReply{std::move(record)};
}

}  // namespace tarn
