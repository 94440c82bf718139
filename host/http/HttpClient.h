#pragma once
// The HTTP client: an http or https URL from text, a GET request, and one synchronous send that
// gives the whole body or nothing.
//
//   std::optional<Url> url = Url::fromText("https://example.com/feed");   // nothing if malformed
//   HttpRequest request(*url);
//   request.setValueForHTTPHeaderField("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Authorization");
//   std::optional<std::string> body = HttpClient::sendSynchronousRequest(request);
//
// Every request loads from the origin past all caches, gives up after 10 seconds without data,
// follows at most 10 redirects and only to http or https, never sends "Authorization" to another
// host, sends the credentials of a URL only with a user name and a non-empty password, verifies
// TLS peers, accepts gzip and deflate bodies (a stream cut before its end is a broken response)
// and keeps no cookies. A request reads at most its maximum size, before and after decoding, and
// lasts at most its maximum duration; past either it fails with a log line that says which bound
// it passed. That conduct lives in HttpClient.cpp and nowhere else.

#include <chrono>
#include <cstddef>
#include <optional>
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

  const std::string& text() const { return text_; }

 private:
  explicit Url(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A GET of one URL with the header fields set on it.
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

  // Tests only: a shorter time without data, so that a silent server fails quickly.
  void setTimeoutIntervalForTesting(std::chrono::milliseconds interval) { timeout_ = interval; }

  // The most bytes the response may bring, as sent and once decoded.
  void setMaximumSize(size_t bytes) { maximumSize_ = bytes; }
  // The longest the whole request may last.
  void setMaximumDuration(std::chrono::milliseconds duration) { maximumDuration_ = duration; }

  const Url& url() const { return url_; }
  // (field, value) in the order first set.
  const std::vector<std::pair<std::string, std::string>>& headerFields() const { return fields_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  size_t maximumSize() const { return maximumSize_; }
  std::chrono::milliseconds maximumDuration() const { return maximumDuration_; }

 private:
  Url url_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::chrono::milliseconds timeout_ = timeoutInterval;
  size_t maximumSize_ = defaultMaximumSize;
  std::chrono::milliseconds maximumDuration_ = defaultMaximumDuration;
};

class HttpClient {
 public:
  // Blocks until the whole body has arrived, and gives it (empty for an empty body) whatever the
  // HTTP status; nothing when the request failed: no connection, unknown host, time-out,
  // too many redirects, a redirect to another scheme, a broken or undecodable response (one cut
  // short, a coded stream without its end, Content-Length fields that disagree), a response past
  // the maximum size or a request past the maximum duration.
  static std::optional<std::string> sendSynchronousRequest(const HttpRequest& request);
};

}  // namespace tarn
