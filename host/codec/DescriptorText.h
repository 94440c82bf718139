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
//   size_t at = 15;                        // a value inside a longer text, such as a statement
//   parseDescriptorValue(R"(read JSON from "[1]" -- note)", at, error);   // "[1]"; at == 20
//
// Beyond plain source syntax the printer uses two raw forms that the parser reads back:
// «class 0x0000000A» for a four-character code that is not printable ASCII, and
// «data utxtD800» / «data doub7FF0000000000000» (big-endian hex) for text holding a lone
// surrogate and for infinite or not-a-number reals, which AppleScript source cannot spell.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/codec/Descriptor.h"

namespace tarn {

// Lists and records nested deeper than this are refused, so no input can exhaust the stack.
inline constexpr size_t maxDescriptorTextDepth = 256;

// The descriptor that the source text spells, or nothing with `error` set to one line such as
// "expected a value at offset 3, found end of text".
std::optional<Descriptor> parseDescriptorText(std::string_view source, std::string& error);

// The one value that starts exactly at `offset` of the source (from there on the source must be
// UTF-8); what follows it is left alone. On success `offset` moves just past the value; on
// failure it is where the source went wrong, and `error` is one line without the offset, such
// as "expected '\"', found end of text".
std::optional<Descriptor> parseDescriptorValue(std::string_view source, size_t& offset,
                                               std::string& error);

// What stands at `offset`, as the error texts name it: 'x', 'é', byte 0xFF or end of text.
std::string describeSourceAt(std::string_view source, size_t offset);

// One line of source text for the descriptor.
std::string descriptorText(const Descriptor& descriptor);

}  // namespace tarn
