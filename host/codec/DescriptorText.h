#pragma once
// The text form of a descriptor, in AppleScript source syntax: how a value is typed on the
// command line and how a reply is printed. Printing gives one line that parses back to the same
// descriptor (except an empty record, which AppleScript reads as an empty list).
//
//   std::string error;
//   std::optional<Descriptor> d = parseDescriptorText(R"({name:"Ann", |first name|:"A"})", error);
//   descriptorText(*d);                    // {name:"Ann", |first name|:"A"}
//   parseDescriptorText("{a:", error);     // nothing; error says where and what was expected
//
//   size_t at = 13;                        // a value inside a longer text, such as a statement
//   parseDescriptorValue(R"(send mail to "ann" -- note)", at, error);   // "ann"; at == 18
//
// A label that is not an identifier, or is one of AppleScript's reserved words, is printed
// between bars (`|first name|`, `|class|`); the parser reads a label in either form.
//
// Beyond plain source syntax the printer uses two raw forms that the parser reads back:
// «class 0x0000000A» for a four-character code that is not printable ASCII, and
// «data utxtD800» / «data doub7FF0000000000000» (big-endian hex) for text holding a lone
// surrogate and for infinite or not-a-number reals, which AppleScript source cannot spell.
//
// The parser is DescriptorTextParser.h, the printer DescriptorTextPrinter.h.

#include <cstddef>
#include <string_view>

#include "host/codec/DescriptorTextParser.h"
#include "host/codec/DescriptorTextPrinter.h"

namespace tarn {

inline constexpr std::string_view openChevron = "«";
inline constexpr std::string_view closeChevron = "»";

inline bool isPrintableAsciiCharacter(char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace tarn
