#include "host/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "host/http/ContentDecoding.h"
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

// libcurl's parser alone takes spaces out, but lets raw non-ASCII, broken escapes and a missing
// authority ("http:/host", "http:///host") through.
bool isWellFormedURIText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isURICharacter(text[i])) return false;
    if (text[i] == '%' &&
        !(i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])))
      return false;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return false;
  const std::string_view authority = text.substr(colon + 3);
  return !authority.empty() &&
         std::string_view("/?#").find(authority.front()) == std::string_view::npos;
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

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

bool isHeaderToken(std::string_view field) {
  return !field.empty() && std::all_of(field.begin(), field.end(), [](unsigned char c) {
    return isAsciiAlphanumeric(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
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

bool buildHeaderList(const HttpRequest& request, HeaderList& list) {
  const auto& fields = request.headerFields();
  for (const auto& policy : cachePolicyFields) {
    const bool setByRequest = std::any_of(fields.begin(), fields.end(), [&](const auto& set) {
      return equalsIgnoringCase(set.first, policy.first);
    });
    if (!setByRequest && !appendHeader(list, policy.first, policy.second)) return false;
  }
  for (const auto& [field, value] : fields) {
    if (!appendHeader(list, field, value)) return false;
  }
  return true;
}

// Why a transfer was stopped before its end.
enum class Stop { none, tooLarge, decodesTooLarge, tooLong, brokenFraming };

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
  // Of the response being received: each redirect starts another.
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
bool noteHeaderLine(Transfer& transfer, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    transfer.contentEncoding.clear();
    transfer.contentLength.reset();
    return true;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  const std::string_view field = line.substr(0, colon);
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (equalsIgnoringCase(field, "Content-Encoding")) {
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

// The time-out counts time without data; the whole transfer has a bound of its own.
int abortWhenIdleOrTooLong(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (transfer.hasRunTooLong()) {
    transfer.stop = Stop::tooLong;
    return 1;
  }
  return transfer.hasBeenIdleTooLong() ? 1 : 0;
}

// The line that says which bound stopped a transfer, if one did.
void logBoundHit(const Transfer& transfer) {
  const std::string bytes = std::to_string(transfer.maximumSize);
  switch (transfer.stop) {
    case Stop::tooLarge:
      systemLog("Request stopped: the response passed the limit of %@ bytes", bytes);
      break;
    case Stop::decodesTooLarge:
      systemLog("Request stopped: the decoded response passed the limit of %@ bytes", bytes);
      break;
    case Stop::tooLong:
      systemLog("Request stopped: the transfer passed the limit of %@ seconds",
                std::to_string(transfer.maximumDuration.count() / 1000));
      break;
    case Stop::none:
    case Stop::brokenFraming: break;
  }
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
  if (!isWellFormedURIText(text)) return std::nullopt;
  std::unique_ptr<CURLU, UrlHandleCleanup> parsed(curl_url());
  std::string copy(text);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  const std::optional<std::string> scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = urlPart(parsed.get(), CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty())
    return std::nullopt;
  return Url(std::move(copy));
}

bool HttpRequest::setValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  if (!isHeaderToken(field) || !isHeaderValue(value)) return false;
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

std::optional<std::string> HttpClient::sendSynchronousRequest(const HttpRequest& request) {
  if (!curlIsInitialized()) return std::nullopt;
  std::unique_ptr<CURL, EasyHandleCleanup> easy(curl_easy_init());
  std::unique_ptr<CURLU, UrlHandleCleanup> url = requestedUrl(request.url());
  HeaderList headers;
  if (!easy || !url || !buildHeaderList(request, headers)) return std::nullopt;
  CURL* handle = easy.get();
  Transfer transfer(request);
  const long timeoutMilliseconds = long(request.timeout().count());

  const CURLcode configured[] = {
      curl_easy_setopt(handle, CURLOPT_CURLU, url.get()),
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allowedProtocols),
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols),
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects),
      // libcurl leaves a set "Authorization" field out once a redirect changes host, port or
      // scheme, unless this is on.
      curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L),
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()),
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
  if (std::any_of(std::begin(configured), std::end(configured),
                  [](CURLcode result) { return result != CURLE_OK; }))
    return std::nullopt;
  const CURLcode result = curl_easy_perform(handle);
  if (result == CURLE_FILESIZE_EXCEEDED) transfer.stop = Stop::tooLarge;
  logBoundHit(transfer);
  if (result != CURLE_OK || (transfer.decoder && !transfer.decoder->isComplete()))
    return std::nullopt;
  return std::move(transfer.body);
}

}  // namespace tarn
