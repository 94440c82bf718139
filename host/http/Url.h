#pragma once
// An http or https URL, parsed once: its parts for the request, and its text with the password
// of its user-info part masked, for the log.
//
//   std::string problem;
//   std::optional<Url> url = Url::fromText("https://ann:secret@example.com/feed", problem);
//   url->maskedText();   // "https://ann:xxxxx@example.com/feed"
//   url->password();     // "secret", as written in the URL (percent-encoded)
//   maskedUrlText("http://ann:sec ret@exa mple.com/");   // no URL, masked all the same
//
// The mask covers every form the URL parser accepts and the malformed ones it refuses, so that
// no text a script gave as a URL shows its password in a log line.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct Curl_URL CURLU;

namespace tarn {

// What a masked password shows as.
inline constexpr std::string_view maskedSecret = "xxxxx";

// The text with the password of its user-info part ("http://ann:secret@host/") masked; the text
// need not be a well-formed URL.
std::string maskedUrlText(std::string_view text);
// The password of the text's user-info part, as written; nothing when it has none.
std::optional<std::string_view> urlPasswordText(std::string_view text);

class Url {
 public:
  // Nothing unless the text is a well-formed http or https URL with a host: only URI characters
  // (no space, no raw non-ASCII), "%" only before two hex digits, and "scheme://authority".
  static std::optional<Url> fromText(std::string_view text);
  // The same; when there is no URL, `problem` says why ("the scheme file is not http or https").
  static std::optional<Url> fromText(std::string_view text, std::string& problem);

  // The text it was made from.
  const std::string& text() const { return text_; }
  const std::string& maskedText() const { return maskedText_; }
  // Parts as written in the text: the scheme in lower case, the host, the port (the scheme's
  // own when the text names none), the user and password ("" when absent).
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  long port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // Whether two URLs share scheme, host and port.
  bool hasOriginOf(const Url& other) const;

  // The parsed form, for libcurl: a copy of its own that the caller frees with curl_url_cleanup.
  CURLU* parsedCopy() const;

 private:
  Url() = default;
  std::string text_, maskedText_, scheme_, host_, user_, password_;
  long port_ = 0;
  std::shared_ptr<CURLU> parsed_;
};

}  // namespace tarn
