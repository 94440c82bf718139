#pragma once
// Bytes as a test failure shows them: printable ASCII as it is, every other byte as \xHH.

#include <cstdio>
#include <string>
#include <string_view>

namespace tarn {

inline std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace tarn
