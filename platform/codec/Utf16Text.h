#pragma once
// Conversion between UTF-8, the form of Strings and of the command line, and the UTF-16 code
// units that text descriptors hold. Both directions are strict: nothing is replaced.
//
//   utf16FromUtf8("Ann")                 // u"Ann"
//   utf8FromUtf16(u"\xD800")             // nothing: a lone surrogate has no UTF-8 form
//   findInvalidUtf8("ok\xFF")            // 2

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// The offset of the first byte that does not belong to well-formed UTF-8, or nothing.
std::optional<size_t> findInvalidUtf8(std::string_view bytes);
std::optional<std::u16string> utf16FromUtf8(std::string_view bytes);
std::optional<std::string> utf8FromUtf16(std::u16string_view units);

}  // namespace tarn
