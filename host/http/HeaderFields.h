#pragma once
// What may stand in an HTTP header field (RFC 9110): a name that is a token, and a value without
// CR, LF or NUL, which would end the field early or smuggle another one in.
//
//   isHeaderFieldName("X-Token");         // true
//   isHeaderFieldName("X Token");         // false: a space is no token character
//   isHeaderFieldValue("a\r\nHost: b");   // false

#include <algorithm>
#include <string_view>

namespace tarn {

inline bool isHeaderFieldName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
  });
}

inline bool isHeaderFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace tarn
