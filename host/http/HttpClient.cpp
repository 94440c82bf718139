#include "host/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "host/http/ContentDecoding.h"
#include "host/http/HeaderFields.h"
#include "platform/SystemLog.h"
#include "platform/Version.h"

namespace tarn {
namespace {

constexpr const char* userAgent = "tarn/" TARN_VERSION;
constexpr const char* allowedProtocols = "http,https";
constexpr long maximumRedirects = 10;
constexpr const char* acceptedEncodings = "gzip, deflate";

bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Unreserved and reserved characters of a URI, and "%".
bool isURICharacter(unsigned char c) {
  return isAsciiAlphanumeric(c) ||
         (c != 0 &&
          std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(char(c)) != std::string_view::npos);
}

// A scheme is a letter, then letters, digits, "+", "-" and "."; "127.0.0.1:8080/x" has none.
bool isScheme(std::string_view text) {
  const auto isLetter = [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  return !text.empty() && isLetter(static_cast<unsigned char>(text[0])) &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
         });
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

// libcurl's parser alone takes spaces out, but lets raw non-ASCII, broken escapes and a missing
// authority ("http:/host", "http:///host") through. Gives why the text is no URL, or nothing.
std::optional<std::string> uriTextProblem(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isURICharacter(text[i]))
      return "not a well-formed URL: it holds a character a URL cannot (a space, a control or a "
             "non-ASCII one)";
    if (text[i] == '%' &&
        !(i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])))
      return "not a well-formed URL: it holds a % not followed by two hex digits";
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !isScheme(text.substr(0, colon)))
    return "not a well-formed URL: it has no scheme (such as https://)";
  const std::string_view scheme = text.substr(0, colon);
  if (!equalsIgnoringCase(scheme, "http") && !equalsIgnoringCase(scheme, "https"))
    return "not an http or https URL: its scheme is " + std::string(scheme);
  if (text.substr(colon + 1, 2) != "//")
    return "not a well-formed URL: it has no // after its scheme";
  const std::string_view authority = text.substr(colon + 3);
  if (authority.empty() ||
      std::string_view("/?#").find(authority.front()) != std::string_view::npos)
    return "not a well-formed URL: it has no host";
  return std::nullopt;
}

struct UrlHandleCleanup {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> urlPart(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Once per process and before any handle; never cleaned up, as a handle may be in use until exit.
// libcurl opens the file that SSLKEYLOGFILE names when it starts and writes every TLS session's
// keys into it: whoever reads that file could read each request, passwords included, so the
// variable (often left set for a browser's sake) is taken away first.
bool curlIsInitialized() {
  static const bool initialized = [] {
    if (std::getenv("SSLKEYLOGFILE")) unsetenv("SSLKEYLOGFILE");
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return initialized;
}

struct EasyHandleCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;

bool appendHeader(HeaderList& list, std::string_view field, std::string_view value) {
  // libcurl reads "Field:" as "remove the field"; "Field;" sends it with an empty value.
  std::string line(field);
  line += value.empty() ? ";" : ": ";
  line += value;
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Cache policy 4: the origin answers, not a local or an intermediate cache.
constexpr std::pair<std::string_view, std::string_view> cachePolicyFields[] = {
    {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};

bool setsField(const HttpRequest& request, std::string_view field) {
  const auto& fields = request.headerFields();
  return std::any_of(fields.begin(), fields.end(),
                     [&](const auto& set) { return equalsIgnoringCase(set.first, field); });
}

// Whether the method sends the request's body.
bool sendsBody(const HttpRequest& request) {
  return request.method() != "GET" && request.method() != "HEAD";
}

// A field that libcurl would add by itself and leave out: "Field:".
bool removeHeader(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Proxy credentials are for a proxy alone: libcurl would keep them for the server, and for
// another server after a redirect.
bool isProxyField(std::string_view field) {
  return equalsIgnoringCase(field, "Proxy-Authorization");
}

bool buildProxyHeaderList(const HttpRequest& request, HeaderList& list) {
  for (const auto& [field, value] : request.headerFields())
    if (isProxyField(field) && !appendHeader(list, field, value)) return false;
  return true;
}

bool buildHeaderList(const HttpRequest& request, HeaderList& list) {
  for (const auto& policy : cachePolicyFields) {
    if (!setsField(request, policy.first) && !appendHeader(list, policy.first, policy.second))
      return false;
  }
  for (const auto& [field, value] : request.headerFields()) {
    if (!isProxyField(field) && !appendHeader(list, field, value)) return false;
  }
  if (!sendsBody(request)) return true;
  // A body goes with the type its sender names, not libcurl's guess of a form, and at once,
  // without waiting for a "100 Continue" that a server may never send.
  if (!setsField(request, "Content-Type") && !removeHeader(list, "Content-Type:")) return false;
  return setsField(request, "Expect") || removeHeader(list, "Expect:");
}

// Why a transfer was stopped before its end.
enum class Stop { none, idle, tooLarge, decodesTooLarge, tooLong, brokenFraming };

// What one transfer collects, and when data last arrived.
struct Transfer {
  explicit Transfer(const HttpRequest& request)
      : timeout(request.timeout()),
        maximumSize(request.maximumSize()),
        maximumDuration(request.maximumDuration()) {}

  bool hasRunTooLong() const {
    return std::chrono::steady_clock::now() - startedAt > maximumDuration;
  }
  bool hasBeenIdleTooLong() const {
    return std::chrono::steady_clock::now() - lastDataAt > timeout;
  }

  std::chrono::milliseconds timeout;
  size_t maximumSize;
  std::chrono::milliseconds maximumDuration;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDataAt = startedAt;
  curl_off_t uploadedBytes = 0;
  // Of the response being received: each redirect, and each interim response, starts another.
  int status = 0;
  std::string reasonPhrase;
  std::string contentType;
  std::string contentEncoding;
  std::optional<std::string> contentLength;
  std::optional<ContentDecoder> decoder;
  size_t receivedBytes = 0;
  std::string body;
  Stop stop = Stop::none;
};

std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One value of a Content-Length field; a list ("5, 5") must repeat a single value.
std::optional<std::string> contentLengthValue(std::string_view value) {
  std::optional<std::string> single;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view item = trimmed(value.substr(0, comma));
    if (single && *single != item) return std::nullopt;
    single = std::string(item);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return single;
}

// Notes the fields that frame the body; false when they contradict each other.
// The status and reason phrase of a status line: "HTTP/1.1 404 Not Found".
void noteStatusLine(Transfer& transfer, std::string_view line) {
  const size_t space = line.find(' ');
  const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  int status = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), status);
  transfer.status = status;
  const size_t reason = rest.find(' ');
  transfer.reasonPhrase =
      reason == std::string_view::npos ? std::string() : std::string(trimmed(rest.substr(reason)));
}

bool noteHeaderLine(Transfer& transfer, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    noteStatusLine(transfer, line);
    transfer.contentType.clear();
    transfer.contentEncoding.clear();
    transfer.contentLength.reset();
    return true;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view field = line.substr(0, colon);
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (equalsIgnoringCase(field, "Content-Type")) {
    transfer.contentType = value;
  } else if (equalsIgnoringCase(field, "Content-Encoding")) {
    if (!transfer.contentEncoding.empty()) transfer.contentEncoding += ", ";
    transfer.contentEncoding += value;
  } else if (equalsIgnoringCase(field, "Content-Length")) {
    const std::optional<std::string> length = contentLengthValue(value);
    if (!length || (transfer.contentLength && *transfer.contentLength != *length)) return false;
    transfer.contentLength = length;
  }
  return true;
}

// Stops the transfer: libcurl fails it when a callback takes less than it was given.
size_t stopTransfer(Transfer& transfer, Stop why) {
  transfer.stop = why;
  return 0;
}

size_t receiveBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const size_t length = size * count;
  transfer.lastDataAt = std::chrono::steady_clock::now();
  transfer.receivedBytes += length;
  if (transfer.receivedBytes > transfer.maximumSize) return stopTransfer(transfer, Stop::tooLarge);
  if (!transfer.decoder) transfer.decoder = ContentDecoder::forEncoding(transfer.contentEncoding);
  if (!transfer.decoder) return stopTransfer(transfer, Stop::brokenFraming);
  try {
    switch (transfer.decoder->decode({data, length}, transfer.body, transfer.maximumSize)) {
      case Decoded::ok: return length;
      case Decoded::broken: return stopTransfer(transfer, Stop::brokenFraming);
      case Decoded::tooLarge: return stopTransfer(transfer, Stop::decodesTooLarge);
    }
  } catch (const std::bad_alloc&) {
  }
  return 0;  // fails the transfer
}

size_t receiveHeader(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  transfer.lastDataAt = std::chrono::steady_clock::now();
  if (!noteHeaderLine(transfer, std::string_view(data, size * count)))
    return stopTransfer(transfer, Stop::brokenFraming);
  return size * count;
}

// The time-out counts time without data, sent or received; the whole transfer has a bound of
// its own.
int abortWhenIdleOrTooLong(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (uploaded != transfer.uploadedBytes) {
    transfer.uploadedBytes = uploaded;
    transfer.lastDataAt = std::chrono::steady_clock::now();
  }
  if (transfer.hasRunTooLong()) {
    transfer.stop = Stop::tooLong;
    return 1;
  }
  if (!transfer.hasBeenIdleTooLong()) return 0;
  transfer.stop = Stop::idle;
  return 1;
}

std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(duration.count()) / 1000);
  return text;
}

// Which bound stopped a transfer, if one did: "the response passed the limit of 10 bytes".
std::optional<std::string> boundPassed(const Transfer& transfer) {
  const std::string bytes = std::to_string(transfer.maximumSize);
  switch (transfer.stop) {
    case Stop::tooLarge: return "the response passed the limit of " + bytes + " bytes";
    case Stop::decodesTooLarge:
      return "the decoded response passed the limit of " + bytes + " bytes";
    case Stop::tooLong:
      return "the transfer passed the limit of " +
             std::to_string(transfer.maximumDuration.count() / 1000) + " seconds";
    case Stop::idle:
    case Stop::none:
    case Stop::brokenFraming: break;
  }
  return std::nullopt;
}

// libcurl's text without the time it took ("... port 80 after 3 ms: ..."), which says nothing of
// why and differs from run to run.
std::string withoutDuration(std::string text) {
  const size_t after = text.find(" after ");
  if (after == std::string::npos) return text;
  size_t end = after + 7;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end > after + 7 && text.compare(end, 3, " ms") == 0) text.erase(after, end + 3 - after);
  return text;
}

// Why a transfer failed, in the words of the one who asked for it.
std::string failureOf(const Transfer& transfer, CURLcode result, const char* errorText) {
  if (std::optional<std::string> bound = boundPassed(transfer)) return *bound;
  if (transfer.stop == Stop::idle)
    return "no data came within the time limit of " + seconds(transfer.timeout) +
           (transfer.timeout == std::chrono::seconds(1) ? " second" : " seconds");
  if (transfer.stop == Stop::brokenFraming || result == CURLE_OK)
    return "the response was broken (cut short, or its coding or length did not hold)";
  return withoutDuration(*errorText ? errorText : curl_easy_strerror(result));
}

// libcurl sends the user-info of a URL as Basic credentials; like those of the command, they go
// only with a user name and a non-empty password.
std::unique_ptr<CURLU, UrlHandleCleanup> requestedUrl(const Url& url) {
  std::unique_ptr<CURLU, UrlHandleCleanup> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.text().c_str(), 0) != CURLUE_OK)
    return nullptr;
  const std::optional<std::string> user = urlPart(parsed.get(), CURLUPART_USER);
  const std::optional<std::string> password = urlPart(parsed.get(), CURLUPART_PASSWORD);
  if (!user || user->empty() || !password || password->empty()) {
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  }
  return parsed;
}

}  // namespace

std::optional<Url> Url::fromText(std::string_view text) {
  std::string problem;
  return fromText(text, problem);
}

std::optional<Url> Url::fromText(std::string_view text, std::string& problem) {
  if (std::optional<std::string> found = uriTextProblem(text)) {
    problem = *found;
    return std::nullopt;
  }
  std::unique_ptr<CURLU, UrlHandleCleanup> parsed(curl_url());
  std::string copy(text);
  const CURLUcode set =
      parsed ? curl_url_set(parsed.get(), CURLUPART_URL, copy.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  if (set != CURLUE_OK) {
    problem = std::string("not a well-formed URL: ") + curl_url_strerror(set);
    return std::nullopt;
  }
  const std::optional<std::string> scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = urlPart(parsed.get(), CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    problem = "not an http or https URL: its scheme is " + scheme.value_or("missing");
    return std::nullopt;
  }
  if (!host || host->empty()) {
    problem = "not a well-formed URL: it has no host";
    return std::nullopt;
  }
  return Url(std::move(copy));
}

bool HttpRequest::setValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  if (!isHeaderFieldName(field) || !isHeaderFieldValue(value)) return false;
  auto set = std::find_if(fields_.begin(), fields_.end(), [&](const auto& entry) {
    return equalsIgnoringCase(entry.first, field);
  });
  if (set == fields_.end()) {
    fields_.emplace_back(field, value);
  } else {
    set->second = value;
  }
  return true;
}

namespace {

// The options that send the request's method and body. POST is libcurl's own, which goes on as
// a GET without the body after a 301, 302 or 303 and keeps both after a 307 or 308.
bool setMethod(CURL* handle, const HttpRequest& request) {
  const std::string& method = request.method();
  if (method == "GET") return curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (method == "HEAD") return curl_easy_setopt(handle, CURLOPT_NOBODY, 1L) == CURLE_OK;
  const CURLcode configured[] = {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body().size())),
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body().data()),
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method == "POST" ? nullptr : method.c_str()),
  };
  return std::all_of(std::begin(configured), std::end(configured),
                     [](CURLcode result) { return result == CURLE_OK; });
}

// A request that fails before it is sent.
HttpResponse failedResponse(std::string failure) { return HttpResponse{{}, 0, {}, {}, failure}; }

}  // namespace

HttpResponse HttpClient::sendSynchronousRequest(const HttpRequest& request) {
  if (request.body().size() > request.maximumSize()) {
    const std::string bound =
        "the body to send passed the limit of " + std::to_string(request.maximumSize()) + " bytes";
    systemLog("Request stopped: %@", bound);
    return failedResponse(bound);
  }
  if (!curlIsInitialized()) return failedResponse("the transfer library could not start");
  std::unique_ptr<CURL, EasyHandleCleanup> easy(curl_easy_init());
  std::unique_ptr<CURLU, UrlHandleCleanup> url = requestedUrl(request.url());
  HeaderList headers, proxyHeaders;
  if (!easy || !url || !buildHeaderList(request, headers) ||
      !buildProxyHeaderList(request, proxyHeaders))
    return failedResponse("the request could not be made (out of memory)");
  CURL* handle = easy.get();
  Transfer transfer(request);
  const long timeoutMilliseconds = long(request.timeout().count());
  char errorText[CURL_ERROR_SIZE] = "";

  const CURLcode configured[] = {
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText),
      curl_easy_setopt(handle, CURLOPT_CURLU, url.get()),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allowedProtocols),
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols),
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects),
      // libcurl leaves the set "Authorization" and "Cookie" fields out once a redirect changes
      // host, port or scheme, unless this is on.
      curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L),
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
      curl_easy_setopt(handle, CURLOPT_HEADEROPT, long(CURLHEADER_SEPARATE)),
      curl_easy_setopt(handle, CURLOPT_PROXYHEADER, proxyHeaders.get()),
      curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent),
      // Decoded here, so that the decoded size is bounded and a stream must end whole.
      curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, acceptedEncodings),
      curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L),
      // A declared length past the bound stops the request before its body.
      curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(transfer.maximumSize)),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds),
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenIdleOrTooLong),
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer),
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody),
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer),
      curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader),
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer),
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
  };
  if (!setMethod(handle, request) ||
      std::any_of(std::begin(configured), std::end(configured),
                  [](CURLcode result) { return result != CURLE_OK; }))
    return failedResponse("the request could not be made (an option was refused)");
  const CURLcode result = curl_easy_perform(handle);
  if (result == CURLE_FILESIZE_EXCEEDED) transfer.stop = Stop::tooLarge;
  if (std::optional<std::string> bound = boundPassed(transfer))
    systemLog("Request stopped: %@", *bound);
  HttpResponse response{{}, transfer.status, transfer.reasonPhrase, transfer.contentType, {}};
  if (result != CURLE_OK || (transfer.decoder && !transfer.decoder->isComplete()))
    response.failure = failureOf(transfer, result, errorText);
  else
    response.body = std::move(transfer.body);
  return response;
}

}  // namespace tarn
