#include "host/http/Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>

#include "host/http/HeaderFields.h"

namespace tarn {
namespace {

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

std::optional<std::string> urlPart(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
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

// Where the password of the text's user-info part lies: [first, second).
std::optional<std::pair<size_t, size_t>> passwordSpan(std::string_view url) {
  const size_t start = authorityStart(url);
  const size_t end = userInfoEnd(url, start);
  if (end == std::string_view::npos) return std::nullopt;
  const size_t nameEnd = userNameEnd(url.substr(start, end - start));
  if (nameEnd == std::string_view::npos) return std::nullopt;
  return std::pair(start + nameEnd, end);
}

}  // namespace

std::string maskedUrlText(std::string_view text) {
  const std::optional<std::pair<size_t, size_t>> span = passwordSpan(text);
  if (!span) return std::string(text);
  std::string masked(text.substr(0, span->first));
  masked += maskedSecret;
  masked += text.substr(span->second);
  return masked;
}

std::optional<std::string_view> urlPasswordText(std::string_view text) {
  const std::optional<std::pair<size_t, size_t>> span = passwordSpan(text);
  if (!span || span->first == span->second) return std::nullopt;
  return text.substr(span->first, span->second - span->first);
}

std::optional<Url> Url::fromText(std::string_view text) {
  std::string problem;
  return fromText(text, problem);
}

std::optional<Url> Url::fromText(std::string_view text, std::string& problem) {
  if (std::optional<std::string> found = uriTextProblem(text)) {
    problem = *found;
    return std::nullopt;
  }
  std::shared_ptr<CURLU> parsed(curl_url(), curl_url_cleanup);
  Url url;
  url.text_ = text;
  const CURLUcode set = parsed ? curl_url_set(parsed.get(), CURLUPART_URL, url.text_.c_str(), 0)
                               : CURLUE_OUT_OF_MEMORY;
  if (set != CURLUE_OK) {
    problem = std::string("not a well-formed URL: ") + curl_url_strerror(set);
    return std::nullopt;
  }
  url.scheme_ = urlPart(parsed.get(), CURLUPART_SCHEME).value_or("");
  url.host_ = urlPart(parsed.get(), CURLUPART_HOST).value_or("");
  if (url.scheme_ != "http" && url.scheme_ != "https") {
    problem = "not an http or https URL: its scheme is " +
              (url.scheme_.empty() ? std::string("missing") : url.scheme_);
    return std::nullopt;
  }
  if (url.host_.empty()) {
    problem = "not a well-formed URL: it has no host";
    return std::nullopt;
  }
  url.port_ = std::strtol(
      urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("0").c_str(), nullptr, 10);
  url.user_ = urlPart(parsed.get(), CURLUPART_USER).value_or("");
  url.password_ = urlPart(parsed.get(), CURLUPART_PASSWORD).value_or("");
  // libcurl sends the user-info of a URL as Basic credentials; like those of the command, they
  // go only with a user name and a non-empty password.
  if (url.user_.empty() || url.password_.empty()) {
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  }
  url.maskedText_ = maskedUrlText(text);
  url.parsed_ = std::move(parsed);
  return url;
}

bool Url::hasOriginOf(const Url& other) const {
  return scheme_ == other.scheme_ && equalsIgnoringCase(host_, other.host_) && port_ == other.port_;
}

CURLU* Url::parsedCopy() const { return curl_url_dup(parsed_.get()); }

}  // namespace tarn
