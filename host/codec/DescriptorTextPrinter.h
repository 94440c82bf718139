#pragma once
// The printing half of the text form (see DescriptorText.h): one line of AppleScript source for
// a descriptor, written in one walk over the tree straight into the text it returns.
//
//   descriptorText(Descriptor::list({Descriptor::integer(1), *Descriptor::text("x")}));
//   // {1, "x"}

#include <string>

#include "host/codec/Descriptor.h"

namespace tarn {

// One line of source text for the descriptor.
std::string descriptorText(const Descriptor& descriptor);

}  // namespace tarn
