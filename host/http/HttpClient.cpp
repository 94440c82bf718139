#include "host/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "host/http/Base64.h"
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

// Once per process and before any handle; never cleaned up, as a handle may be in use until exit.
// libcurl opens the file that SSLKEYLOGFILE names when it starts and writes every TLS session's
// keys into it: whoever reads that file could read each request, passwords included, so the
// variable (often left set for a browser's sake) is taken away first.
// OPENSSL_CONF (and where engines and providers are looked for) would have OpenSSL load and run
// code that the environment names, in every fetch, http ones too: it reads the system's
// configuration alone.
bool curlIsInitialized() {
  static const bool initialized = [] {
    for (const char* variable :
         {"SSLKEYLOGFILE", "OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES"})
      if (std::getenv(variable)) unsetenv(variable);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return initialized;
}

struct EasyHandleCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct UrlHandleCleanup {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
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
bool sendsBody(std::string_view method) { return method != "GET" && method != "HEAD"; }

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

// Where one leg of a request goes, and how: a redirect may change each.
struct Leg {
  const Url* url;
  std::string method;
  bool sendsBody;
  bool bodyDropped;  // a redirect turned the request into a GET
  bool otherOrigin;  // than the request's URL: no credentials go there
};

bool buildHeaderList(const HttpRequest& request, const Leg& leg, HeaderList& list) {
  for (const auto& policy : cachePolicyFields) {
    if (!setsField(request, policy.first) && !appendHeader(list, policy.first, policy.second))
      return false;
  }
  for (const auto& [field, value] : request.headerFields()) {
    if (isProxyField(field) || (leg.otherOrigin && SecretMask::carriesCredentials(field)) ||
        (leg.bodyDropped && equalsIgnoringCase(field, "Content-Type")))
      continue;
    if (!appendHeader(list, field, value)) return false;
  }
  if (!leg.sendsBody) return true;
  // A body goes with the type its sender names, not libcurl's guess of a form, and at once,
  // without waiting for a "100 Continue" that a server may never send.
  if (!setsField(request, "Content-Type") && !removeHeader(list, "Content-Type:")) return false;
  return setsField(request, "Expect") || removeHeader(list, "Expect:");
}

// Why a transfer was stopped before its end.
enum class Stop { none, idle, tooLarge, decodesTooLarge, tooLong, brokenFraming, stopped };

// What one transfer collects, and when data last arrived.
struct Transfer {
  explicit Transfer(const HttpRequest& request)
      : secrets(request.secrets()),
        timeout(request.timeout()),
        maximumSize(request.maximumSize()),
        maximumDuration(request.maximumDuration()),
        stopToken(request.stopToken()) {}

  // Each leg of a request brings a response of its own.
  void startResponse() {
    decoder.reset();
    receivedBytes = 0;
    body.clear();
  }

  bool hasRunTooLong() const {
    return std::chrono::steady_clock::now() - startedAt > maximumDuration;
  }
  bool hasBeenIdleTooLong() const {
    return std::chrono::steady_clock::now() - lastDataAt > timeout;
  }

  SecretMask secrets;
  std::chrono::milliseconds timeout;
  size_t maximumSize;
  std::chrono::milliseconds maximumDuration;
  std::stop_token stopToken;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDataAt = startedAt;
  curl_off_t uploadedBytes = 0;
  // Of the response being received: each redirect, and each interim response, starts another.
  int status = 0;
  std::string reasonPhrase;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> fields;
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

// The field of a header line, name in lower case, for the response's record of its fields; a
// line that goes on the field before it (obsolete folding) joins its value after a space.
void keepField(Transfer& transfer, std::string_view line, size_t colon) {
  if ((line.starts_with(' ') || line.starts_with('\t')) && !transfer.fields.empty()) {
    std::string& value = transfer.fields.back().second;
    value += ' ';
    value += trimmed(line);
    return;
  }
  if (colon == std::string_view::npos) return;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  transfer.fields.emplace_back(std::move(name), trimmed(line.substr(colon + 1)));
}

bool noteHeaderLine(Transfer& transfer, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    noteStatusLine(transfer, line);
    transfer.contentType.clear();
    transfer.fields.clear();
    transfer.contentEncoding.clear();
    transfer.contentLength.reset();
    return true;
  }
  const size_t colon = line.find(':');
  if (!trimmed(line).empty()) keepField(transfer, line, colon);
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
// its own, and a stop asked for ends it. libcurl calls this about once a second at least.
int abortWhenIdleOrTooLong(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (uploaded != transfer.uploadedBytes) {
    transfer.uploadedBytes = uploaded;
    transfer.lastDataAt = std::chrono::steady_clock::now();
  }
  if (transfer.stopToken.stop_requested()) {
    transfer.stop = Stop::stopped;
    return 1;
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
    case Stop::stopped: return "no one waits for its reply any more";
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
  return transfer.secrets.masked(
      withoutDuration(*errorText ? errorText : curl_easy_strerror(result)));
}

// The passwords of the proxies the environment names, which libcurl may quote in its errors.
void addProxySecrets(SecretMask& secrets) {
  for (const char* variable :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* proxy = std::getenv(variable))
      if (std::optional<std::string_view> password = urlPasswordText(proxy)) secrets.add(*password);
}

}  // namespace

// The credentials of a URL go as a Basic token of their percent-decoded forms.
HttpRequest::HttpRequest(Url url) : url_(std::move(url)) {
  if (url_.user().empty() || url_.password().empty()) return;
  secrets_.add(url_.password());
  std::unique_ptr<CURLU, UrlHandleCleanup> parsed(url_.parsedCopy());
  char *user = nullptr, *password = nullptr;
  if (parsed && curl_url_get(parsed.get(), CURLUPART_USER, &user, CURLU_URLDECODE) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, CURLU_URLDECODE) == CURLUE_OK)
    secrets_.addFieldValue("Authorization",
                           "Basic " + base64Encoded(std::string(user) + ":" + password));
  curl_free(user);
  curl_free(password);
}

bool HttpRequest::setValueForHTTPHeaderField(std::string_view value, std::string_view field) {
  if (!isHeaderFieldName(field) || !isHeaderFieldValue(value)) return false;
  std::string name(field);
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  auto [set, added] = fieldIndex_.emplace(std::move(name), fields_.size());
  if (added) {
    fields_.emplace_back(field, value);
  } else {
    fields_[set->second].second = value;
  }
  secrets_.addFieldValue(field, value);
  return true;
}

namespace {

bool allSet(std::initializer_list<CURLcode> configured) {
  return std::all_of(configured.begin(), configured.end(),
                     [](CURLcode result) { return result == CURLE_OK; });
}

// The options that send the leg's method and body. libcurl follows the redirects of a GET or a
// HEAD itself; those of a method with a body are followed here, leg by leg.
bool setMethod(CURL* handle, const Leg& leg, const std::string& body) {
  if (!allSet({curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr),
               curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, long(!leg.sendsBody))}))
    return false;
  if (leg.method == "GET") return curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (leg.method == "HEAD") return curl_easy_setopt(handle, CURLOPT_NOBODY, 1L) == CURLE_OK;
  return allSet({
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())),
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()),
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST,
                       leg.method == "POST" ? nullptr : leg.method.c_str()),
  });
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The leg after a redirect of a leg that sends a body, to `next`; nothing when it is not
// followed: it keeps the method and the body, and would take them to another origin.
std::optional<Leg> legAfter(const Leg& leg, int status, const Url& next, const Url& first) {
  const bool becomesGet = status == 303 || (leg.method == "POST" && status <= 302);
  const bool otherOrigin = leg.otherOrigin || !next.hasOriginOf(first);
  if (!becomesGet && otherOrigin) return std::nullopt;
  if (!becomesGet) return Leg{&next, leg.method, true, false, false};
  return Leg{&next, "GET", false, true, otherOrigin};
}

// A request that fails before it is sent.
HttpResponse failedResponse(std::string failure) {
  return HttpResponse{{}, 0, {}, {}, {}, std::move(failure), {}};
}

// The options that every leg of the request shares.
bool configureTransfer(CURL* handle, Transfer& transfer, const HeaderList& proxyHeaders,
                       char* errorText) {
  const long timeoutMilliseconds = long(transfer.timeout.count());
  return allSet({
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText),
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allowedProtocols),
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols),
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects),
      // libcurl leaves the set "Authorization" and "Cookie" fields out once a redirect changes
      // host, port or scheme, unless this is on.
      curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L),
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
  });
}

// One leg of the request: its URL (with the credentials of the request's URL, which go on
// within its origin as libcurl's own redirects keep them), method, body and fields.
CURLcode performLeg(CURL* handle, const HttpRequest& request, const Leg& leg, Transfer& transfer) {
  HeaderList headers;
  std::unique_ptr<CURLU, UrlHandleCleanup> url(leg.url->parsedCopy());
  if (!url || !buildHeaderList(request, leg, headers)) return CURLE_OUT_OF_MEMORY;
  const Url& first = request.url();
  if (leg.url != &first && !leg.otherOrigin && leg.url->user().empty() && !first.user().empty() &&
      !first.password().empty()) {
    curl_url_set(url.get(), CURLUPART_USER, first.user().c_str(), 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, first.password().c_str(), 0);
  }
  if (!setMethod(handle, leg, request.body()) ||
      !allSet({curl_easy_setopt(handle, CURLOPT_CURLU, url.get()),
               curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get())}))
    return CURLE_BAD_FUNCTION_ARGUMENT;
  transfer.startResponse();
  const CURLcode result = curl_easy_perform(handle);
  // The options point into this function's data: none of it may outlive the leg.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_CURLU, nullptr);
  return result;
}

}  // namespace

HttpResponse HttpClient::sendSynchronousRequest(const HttpRequest& request) {
  if (request.body().size() > request.maximumSize()) {
    const std::string bound =
        "the body to send passed the limit of " + std::to_string(request.maximumSize()) + " bytes";
    systemLog("Request stopped: %@", bound);
    return failedResponse(bound);
  }
  if (request.stopToken().stop_requested()) {
    const std::string stopped = "no one waits for its reply any more";
    systemLog("Request stopped: %@", stopped);
    return failedResponse(stopped);
  }
  if (!curlIsInitialized()) return failedResponse("the transfer library could not start");
  std::unique_ptr<CURL, EasyHandleCleanup> easy(curl_easy_init());
  HeaderList proxyHeaders;
  if (!easy || !buildProxyHeaderList(request, proxyHeaders))
    return failedResponse("the request could not be made (out of memory)");
  CURL* handle = easy.get();
  Transfer transfer(request);
  addProxySecrets(transfer.secrets);
  char errorText[CURL_ERROR_SIZE] = "";
  if (!configureTransfer(handle, transfer, proxyHeaders, errorText))
    return failedResponse("the request could not be made (an option was refused)");

  // libcurl follows the redirects of a leg without a body; those of one with a body, here.
  std::string notFollowed;
  std::optional<Url> redirected;  // the URL of the leg after the first
  Leg leg{&request.url(), request.method(), sendsBody(request.method()), false, false};
  CURLcode result = CURLE_OK;
  for (long legs = 0;; ++legs) {
    result = performLeg(handle, request, leg, transfer);
    if (result != CURLE_OK || !leg.sendsBody || !isRedirect(transfer.status)) break;
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) break;
    std::string problem;
    std::optional<Url> next = Url::fromText(location, problem);
    if (!next || legs == maximumRedirects) {
      const std::string why =
          next ? "Maximum (" + std::to_string(maximumRedirects) + ") redirects followed"
               : "a redirect led to " + maskedUrlText(location) + ": " + problem;
      return failedResponse(transfer.secrets.masked(why));
    }
    std::optional<Leg> after = legAfter(leg, transfer.status, *next, request.url());
    if (!after) {
      notFollowed = transfer.secrets.masked(next->maskedText());
      break;
    }
    redirected = std::move(*next);
    leg = *after;
    leg.url = &*redirected;
  }
  if (result == CURLE_FILESIZE_EXCEEDED) transfer.stop = Stop::tooLarge;
  if (std::optional<std::string> bound = boundPassed(transfer))
    systemLog("Request stopped: %@", *bound);
  HttpResponse response{{},
                        transfer.status,
                        transfer.secrets.masked(transfer.reasonPhrase),
                        transfer.secrets.masked(transfer.contentType),
                        std::move(transfer.fields),
                        {},
                        std::move(notFollowed)};
  if (result != CURLE_OK || (transfer.decoder && !transfer.decoder->isComplete()))
    response.failure = failureOf(transfer, result, errorText);
  else
    response.body = std::move(transfer.body);
  return response;
}

}  // namespace tarn
