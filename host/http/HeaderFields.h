#pragma once
// What may stand in an HTTP header field (RFC 9110): a name that is a token, and a value without
// CR, LF or NUL, which would end the field early or smuggle another one in; and how a field
// received is read.
//
//   isHeaderFieldName("X-Token");         // true
//   isHeaderFieldName("X Token");         // false: a space is no token character
//   isHeaderFieldValue("a\r\nHost: b");   // false
//   equalsIgnoringCase("content-type", "Content-Type");   // true: names compare without case
//   trimmedField(" Bearer t0k3n\r\n");                  // "Bearer t0k3n"
//   charsetParameter("text/html; charset=\"ISO-8859-1\"");  // "ISO-8859-1"

#include <algorithm>
#include <optional>
#include <string_view>

#include "host/text/TextEncoding.h"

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

// A received field's line, or a part of it, without the blanks around it and its line end.
inline std::string_view trimmedField(std::string_view text) { return trimmed(text, " \t\r\n"); }

// The charset parameter of a Content-Type field's value, without its quotes, or nothing.
inline std::optional<std::string_view> charsetParameter(std::string_view contentType) {
  for (size_t at = contentType.find(';'); at != std::string_view::npos;
       at = contentType.find(';', at + 1)) {
    std::string_view parameter = contentType.substr(at + 1);
    parameter = trimmed(parameter.substr(0, parameter.find(';')));
    if (!startsWithIgnoringCase(parameter, "charset=")) continue;
    std::string_view charset = parameter.substr(8);
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
    return charset;
  }
  return std::nullopt;
}

}  // namespace tarn
