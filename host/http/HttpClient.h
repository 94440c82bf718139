#pragma once
// The HTTP client: an http or https URL from text, a request (GET unless another method and a
// body are set), and one synchronous send that gives the whole body or nothing, and why.
//
//   std::optional<Url> url = Url::fromText("https://example.com/feed");   // nothing if malformed
//   HttpRequest request(*url);
//   request.setValueForHTTPHeaderField("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Authorization");
//   HttpResponse response = HttpClient::sendSynchronousRequest(request);
//   response.body;     // the body, or nothing when the request failed (response.failure says why)
//   response.status;   // 200, 404, ...
//
// Every request loads from the origin past all caches, gives up after 10 seconds without data,
// follows at most 10 redirects and only to http or https, never sends "Authorization" or
// "Cookie" to another origin and "Proxy-Authorization" only to a proxy, sends the credentials of
// a URL only with a user name and a non-empty password, verifies TLS peers, accepts gzip and
// deflate bodies (a stream cut before its end is a broken response), keeps no cookies and reads
// no OpenSSL configuration but the system's. Redirects: a GET or HEAD follows any; a 303, and a
// 301 or 302 of a POST, go on as a GET without the body, to any origin; any other redirect of a
// method with a body (307 and 308, and 301 and 302 of PUT, PATCH and DELETE) keeps the method
// and the body, and is followed only within the request's origin: to another origin the
// redirect itself is the response, and `notFollowed` says where it led. A request reads at most
// its maximum size, before and after decoding, and lasts at most its maximum duration; past
// either it fails with a log line that says which bound it passed. No log line or failure holds
// a secret of the request (its SecretMask's, and the passwords of the proxy variables). That
// conduct lives in HttpClient.cpp and nowhere else.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/http/SecretMask.h"
#include "host/http/Url.h"

namespace tarn {

// A request of one URL with the header fields, the method and the body set on it.
class HttpRequest {
 public:
  // The time without data after which the request fails.
  static constexpr std::chrono::milliseconds timeoutInterval{std::chrono::seconds(10)};
  static constexpr size_t defaultMaximumSize = size_t(256) << 20;
  static constexpr std::chrono::milliseconds defaultMaximumDuration{std::chrono::minutes(5)};

  explicit HttpRequest(Url url);

  // Sets the field, or replaces its value if set before (names compare without case). A name
  // that is not an HTTP token, or a value holding CR, LF or NUL, is refused: false, nothing set.
  // The value of a field that carries credentials becomes one of the request's secrets.
  bool setValueForHTTPHeaderField(std::string_view value, std::string_view field);

  // What the request sends that no log line or reason may show: the URL's password and Basic
  // token, the values of the fields that carry credentials, and what addSecret adds.
  const SecretMask& secrets() const { return secrets_; }
  void addSecret(std::string_view secret) { secrets_.add(secret); }

  // The time without data after which the request fails.
  void setTimeoutInterval(std::chrono::milliseconds interval) { timeout_ = interval; }

  // The method, "GET" unless set: a method with a body (POST, PUT, PATCH, DELETE) sends the
  // body set, even an empty one; HEAD asks for no body.
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  void setHTTPBody(std::string body) { body_ = std::move(body); }

  // The most bytes the response may bring, as sent and once decoded.
  void setMaximumSize(size_t bytes) { maximumSize_ = bytes; }
  // The longest the whole request may last.
  void setMaximumDuration(std::chrono::milliseconds duration) { maximumDuration_ = duration; }
  // A stop requested on the token ends the request within about a second, as a failure.
  void setStopToken(std::stop_token token) { stopToken_ = std::move(token); }

  const Url& url() const { return url_; }
  // (field, value) in the order first set.
  const std::vector<std::pair<std::string, std::string>>& headerFields() const { return fields_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::string& method() const { return method_; }
  const std::string& body() const { return body_; }
  size_t maximumSize() const { return maximumSize_; }
  std::chrono::milliseconds maximumDuration() const { return maximumDuration_; }
  const std::stop_token& stopToken() const { return stopToken_; }

 private:
  Url url_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::unordered_map<std::string, size_t> fieldIndex_;  // by the name in lower case
  SecretMask secrets_;
  std::string method_ = "GET";
  std::string body_;
  std::chrono::milliseconds timeout_ = timeoutInterval;
  size_t maximumSize_ = defaultMaximumSize;
  std::chrono::milliseconds maximumDuration_ = defaultMaximumDuration;
  std::stop_token stopToken_;
};

// What a request brought, and why it failed when it did.
struct HttpResponse {
  // The body (empty for an empty one) whatever the HTTP status; nothing when the request failed.
  std::optional<std::string> body;
  // Of the last response, when one came: its status (0 when none came), its reason phrase
  // ("Not Found"; HTTP/2 has none) and its Content-Type field.
  int status = 0;
  std::string reasonPhrase;
  std::string contentType;
  // Its header fields as the server sent them, one for each field line (a folded line joined to
  // its field), in their order: names in lower case, values without the blanks around them.
  std::vector<std::pair<std::string, std::string>> headerFields;
  // Why the request failed, for the person who asked: the transfer's own error text or the
  // bound it passed; empty when it did not fail.
  std::string failure;
  // The masked URL of a redirect that was not followed, as it keeps the method and the body and
  // leads to another origin; empty when none.
  std::string notFollowed;
};

class HttpClient {
 public:
  // Blocks until the whole body has arrived. The request fails on no connection, unknown host,
  // time-out, too many redirects, a redirect to another scheme, a broken or undecodable response
  // (one cut short, a coded stream without its end, Content-Length fields that disagree), a body
  // to send or a response past the maximum size, or a request past the maximum duration.
  static HttpResponse sendSynchronousRequest(const HttpRequest& request);
};

}  // namespace tarn
