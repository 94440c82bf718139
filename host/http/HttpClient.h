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
// follows at most 10 redirects and only to http or https (a POST answered by 301, 302 or 303
// goes on as a GET without its body; 307 and 308 keep both), never sends "Authorization" or
// "Cookie" to another host and "Proxy-Authorization" only to a proxy, sends the credentials of a URL only with a user name and a non-empty password, verifies
// TLS peers, accepts gzip and deflate bodies (a stream cut before its end is a broken response)
// and keeps no cookies. A request reads at most its maximum size, before and after decoding, and
// lasts at most its maximum duration; past either it fails with a log line that says which bound
// it passed. That conduct lives in HttpClient.cpp and nowhere else.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// An absolute http or https URL, kept as the text it was made from.
class Url {
 public:
  // Nothing unless the text is a well-formed http or https URL with a host: only URI characters
  // (no space, no raw non-ASCII), "%" only before two hex digits, and "scheme://authority".
  static std::optional<Url> fromText(std::string_view text);
  // The same; when there is no URL, `problem` says why ("the scheme file is not http or https").
  static std::optional<Url> fromText(std::string_view text, std::string& problem);

  const std::string& text() const { return text_; }

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A request of one URL with the header fields, the method and the body set on it.
class HttpRequest {
 public:
  // The time without data after which the request fails.
  static constexpr std::chrono::milliseconds timeoutInterval{std::chrono::seconds(10)};
  static constexpr size_t defaultMaximumSize = size_t(256) << 20;
  static constexpr std::chrono::milliseconds defaultMaximumDuration{std::chrono::minutes(5)};

  explicit HttpRequest(Url url) : url_(std::move(url)) {}

  // Sets the field, or replaces its value if set before (names compare without case). A name
  // that is not an HTTP token, or a value holding CR, LF or NUL, is refused: false, nothing set.
  bool setValueForHTTPHeaderField(std::string_view value, std::string_view field);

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
  // Why the request failed, for the person who asked: the transfer's own error text or the
  // bound it passed; empty when it did not fail.
  std::string failure;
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
