#pragma once
// What may stand in an HTTP header field (RFC 9110): a name that is a token, and a value without
// CR, LF or NUL, which would end the field early or smuggle another one in.
//
//   isHeaderFieldName("X-Token");         // true
//   isHeaderFieldName("X Token");         // false: a space is no token character
//   isHeaderFieldValue("a\r\nHost: b");   // false
//   equalsIgnoringCase("content-type", "Content-Type");   // true: names compare without case
//   trimmed(" Bearer t0k3n\r\n");                       // "Bearer t0k3n"

#include <algorithm>
#include <string_view>

namespace tarn {

inline bool isHeaderFieldName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

// ASCII letters compared without case, as header names and URL schemes are.
inline bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

inline bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

inline bool isHeaderFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A field's value, or a part of one, without the blanks around it and the line end of a field
// as it was received.
inline std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace tarn
