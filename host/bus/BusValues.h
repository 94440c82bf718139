#pragma once
// The value table of the bus: how a descriptor travels as a D-Bus value, both ways.
//
//   descriptor                      D-Bus
//   list                            av
//   record (user labels)            a{sv}, in the record's order
//   text                            s; text holding U+0000, which s cannot, as ay of its UTF-8
//   integer ('long', 'comp')        i, x
//   real ('doub', infinities too)   d
//   boolean                         b
//   missing value, null             o "/", the object path that D-Bus APIs use for "none"
//   any other (a date, a type)      s, its source text
//
// A reply nested deeper than the bus allows (busMaximumDepth containers, each level of a list
// two and of a record three), or larger (an array past 64 MiB, a message past 128 MiB), cannot
// be sent; the service sends the empty reply instead.
//
// A client's value may come in more types: y, n, q, u and t as integers (t past the signed
// 64-bit range as the nearest real), any other array as a list, a{s*} as a record, a struct as a
// list of its members, a variant inside a variant as what it holds, ay as UTF-8 text. What
// maps to nothing (g, h, an object path other than "/", a dictionary whose keys are not
// strings, bytes that are not UTF-8) is refused with a text that names the part and why.
//
//   std::string problem;
//   std::optional<Descriptor> value = readBusValue(call, "value", problem);  // the next value
//   appendBusVariant(reply, ScriptResult(*value));                           // as v

#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/codec/Descriptor.h"
#include "host/scripting/ScriptCommand.h"

namespace tarn {

// The next complete value of the message, whatever its type; nothing, with `problem` saying
// where (`what` names the argument) and why, when it has no descriptor.
std::optional<Descriptor> readBusValue(sd_bus_message* message, std::string_view what,
                                       std::string& problem);

// What the bus carries at most: containers (variants, arrays, dictionary entries) nested this
// deep, an array of this many bytes, and a message of 128 MiB, of which a reply's body takes all
// but room for its header.
inline constexpr int busMaximumDepth = 64;
inline constexpr size_t busMaximumArrayBytes = size_t(64) << 20;
inline constexpr size_t busMaximumReplyBytes = (size_t(128) << 20) - (size_t(64) << 10);

// Appends a command's reply (text, a descriptor, or a Value packed as it goes) as a variant; a
// negative errno when the message refuses it, -ELOOP when it is nested deeper than
// busMaximumDepth, -E2BIG when it is larger than the bus carries.
int appendBusVariant(sd_bus_message* message, const ScriptResult& reply);

// How a refusal names a D-Bus type: "an int32 (i)", "an array (a{is})" for 'a' and "{is}".
std::string busTypeName(char type, const char* contents);

// Appends text as an s argument; a negative errno when the message refuses it (-E2BIG past
// busMaximumReplyBytes).
int appendBusString(sd_bus_message* message, std::string_view text);

}  // namespace tarn
