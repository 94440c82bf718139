#pragma once
// The secrets a request sends (a password, a token, a cookie), and any text with each of them
// masked wherever it appears: what a log line or a reason may show of a request that a server
// echoes back, or that a library quotes in its error.
//
//   SecretMask secrets;
//   secrets.addFieldValue("Authorization", "Bearer t0k3n");   // "Bearer t0k3n" and "t0k3n"
//   secrets.masked(R"({"auth":"Bearer t0k3n"})");            // {"auth":"xxxxx"}

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

class SecretMask {
 public:
  // A secret, and its percent-decoded form when that differs. One shorter than
  // shortestMaskedSecret is left out: it would stand for every place its letters happen to
  // appear, and leave no line readable.
  static constexpr size_t shortestMaskedSecret = 4;
  void add(std::string_view secret);
  // The value of a header field, when the field carries credentials (Authorization,
  // Proxy-Authorization, Cookie): the whole value, the credentials after the scheme's name and
  // each cookie's value.
  void addFieldValue(std::string_view field, std::string_view value);
  // Whether the field carries credentials.
  static bool carriesCredentials(std::string_view field);

  // The text with every secret replaced by xxxxx, the longest first.
  std::string masked(std::string_view text) const;
  bool empty() const { return secrets_.empty(); }

 private:
  std::vector<std::string> secrets_;  // the longest first
};

}  // namespace tarn
