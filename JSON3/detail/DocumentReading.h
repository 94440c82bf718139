#pragma once
// A whole JSON text read in one pass, its grammar as code rather than as the stream parser's
// states: what the stream parser and tree builder make of a text that holds one well-formed
// document, faster. It says nothing about a text that holds none; the stream parser reads that
// one again to say what is wrong and where. For the reader's own sources only.

#include <cstddef>
#include <optional>
#include <string_view>

#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn::detail {

// The tree of the one outer-most array or object that the text holds, nested at most maxDepth
// deep, with nothing but whitespace around it; nothing for any other text.
std::optional<Value> readDocument(std::string_view text, ValueArena& arena, size_t maxDepth);

}  // namespace tarn::detail
