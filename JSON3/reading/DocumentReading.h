#pragma once
// A whole JSON text read into its tree by the grammar's one walk (JSON3/reading/GrammarWalk.h),
// with a tree builder that writes each value once, into its container's slot: what the stream
// parser and tree builder make of a text that holds one well-formed document, and for a text
// that holds none, the stream parser's own error text and offset. For the reader's own sources
// only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "values/Value.h"
#include "values/ValueArena.h"

namespace tarn::detail {

// Why a text holds no document: the error text, and the byte offset of the token refused (or of
// the bracket past the depth limit, or the text's end when it ends early).
struct ReadingFault {
  std::string error;
  size_t offset = 0;
};

// The tree of the one outer-most array or object that the text holds, nested at most maxDepth
// deep, with nothing but whitespace around it; for any other text nothing, and `fault` says why.
// A text that the caller has checked as well-formed UTF-8 (`wellFormed`) is not checked again.
// A read that gives nothing (a step that throws included) lets the arena go whole: it may only
// be destroyed after, and must hold no Value that anything else keeps.
std::optional<Value> readDocument(std::string_view text, ValueArena& arena, size_t maxDepth,
                                  ReadingFault& fault, bool wellFormed = false);

}  // namespace tarn::detail
