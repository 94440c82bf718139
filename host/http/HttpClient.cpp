#include "host/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <new>

#include "platform/Version.h"

namespace tarn {
namespace {

constexpr const char* userAgent = "tarn/" TARN_VERSION;
constexpr const char* allowedProtocols = "http,https";
constexpr long maximumRedirects = 10;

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
bool curlIsInitialized() {
  static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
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
  for (const auto& [field, value] : cachePolicyFields) {
    const bool setByRequest = std::any_of(fields.begin(), fields.end(), [&](const auto& set) {
      return equalsIgnoringCase(set.first, field);
    });
    if (!setByRequest && !appendHeader(list, field, value)) return false;
  }
  for (const auto& [field, value] : fields) {
    if (!appendHeader(list, field, value)) return false;
  }
  return true;
}

// What one transfer collects, and when data last arrived.
struct Transfer {
  explicit Transfer(std::chrono::milliseconds timeout) : timeout(timeout) {}
  std::chrono::milliseconds timeout;
  std::chrono::steady_clock::time_point lastDataAt = std::chrono::steady_clock::now();
  std::string body;
};

size_t receiveBody(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  transfer.lastDataAt = std::chrono::steady_clock::now();
  try {
    transfer.body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    return 0;  // fails the transfer
  }
  return size * count;
}

size_t receiveHeader(char*, size_t size, size_t count, void* context) {
  static_cast<Transfer*>(context)->lastDataAt = std::chrono::steady_clock::now();
  return size * count;
}

// The time-out counts time without data, not the length of the whole transfer.
int abortWhenIdle(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<const Transfer*>(context);
  return std::chrono::steady_clock::now() - transfer.lastDataAt > transfer.timeout ? 1 : 0;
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
  HeaderList headers;
  if (!easy || !buildHeaderList(request, headers)) return std::nullopt;
  CURL* handle = easy.get();
  Transfer transfer(request.timeout());
  const long timeoutMilliseconds = long(request.timeout().count());

  const CURLcode configured[] = {
      curl_easy_setopt(handle, CURLOPT_URL, request.url().text().c_str()),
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
      curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""),  // every encoding libcurl decodes
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, timeoutMilliseconds),
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenIdle),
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
  if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
  return std::move(transfer.body);
}

}  // namespace tarn
