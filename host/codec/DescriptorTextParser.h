#pragma once
// The parsing half of the text form (see DescriptorText.h): the descriptor that a text in
// AppleScript source syntax spells, read in one pass straight into one descriptor tree, or its
// nodes into any DescriptorSink (the codec's ValueUnpacker makes its Value with no tree between).
//
//   std::string error;
//   parseDescriptorText("{1, \"x\"}", error);   // the list
//   parseDescriptorText("{a:1 b:2}", error);    // nothing; error is
//   // "line 1, column 6: expected ',' or '}', found 'b'"
//
//   ValueUnpacker unpacker;
//   if (parseDescriptorText(source, unpacker, error)) value = unpacker.value();

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorSink.h"

namespace tarn {

// Lists and records nested deeper than this are refused, so no input can exhaust the stack.
inline constexpr size_t maxDescriptorTextDepth = 256;

// The descriptor that the source text spells, or nothing with `error` set to one line such as
// "line 1, column 4: expected a value, found end of text" (line and column counted from 1, the
// column in characters).
std::optional<Descriptor> parseDescriptorText(std::string_view source, std::string& error);
// The same parse, the nodes sent into the sink as they are read; false, with `error` set as
// above, when the source is not valid. What the sink was sent before a failure is no value.
bool parseDescriptorText(std::string_view source, DescriptorSink& sink, std::string& error);

// The one value that starts exactly at `offset` of the source (from there on the source must be
// UTF-8); what follows it is left alone. On success `offset` moves just past the value; on
// failure it is where the source went wrong, and `error` is one line without the place, such
// as "expected '\"', found end of text".
std::optional<Descriptor> parseDescriptorValue(std::string_view source, size_t& offset,
                                               std::string& error);

// What stands at `offset`, as the error texts name it: 'x', 'é', byte 0xFF or end of text.
std::string describeSourceAt(std::string_view source, size_t offset);

// A piece of source as an error quotes it: 'word', or for a long one its first characters and
// its size, 'xxxxxxxx...' (20971520 bytes), so that no error line grows with its input.
std::string quotedExcerpt(std::string_view text);

}  // namespace tarn
