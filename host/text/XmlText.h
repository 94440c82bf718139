#pragma once
// Text as it stands in an XML attribute value or between tags: the characters that XML reads
// as markup written as entities. The bus interface's XML is made with it, and the tests that
// state the bundle's XML files.
//
//   "<arg name=\"" + xmlEscaped(name) + "\"/>"      // a "<" in the name reads as &lt;

#include <string>
#include <string_view>

namespace tarn {

inline std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tarn
