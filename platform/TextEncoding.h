#pragma once
// Conversions between UTF-8 bytes and UTF-16 text (sequences of UTF-16 code units), for code
// that works on text the way the platform's strings do.
//
//   std::optional<std::u16string> text = utf16FromUTF8(body);   // nothing unless well-formed
//   if (text) std::string bytes = utf8FromUTF16(*text);          // back, byte for byte

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// Strict: nothing for bytes that are not well-formed UTF-8 (overlong forms, surrogates, code
// points past U+10FFFF, cut-off or stray sequences), and nothing for more than INT32_MAX bytes,
// past which ICU cannot hold the text. A byte-order mark is kept as U+FEFF.
std::optional<std::u16string> utf16FromUTF8(std::string_view bytes);

// A lone surrogate, the one thing that UTF-8 cannot carry, becomes U+FFFD.
std::string utf8FromUTF16(std::u16string_view text);

}  // namespace tarn
