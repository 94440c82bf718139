#pragma once
// The text of a finite real as the writer gives it: printf's "%.17g" in the C locale, whatever
// the process locale is. For the writer's own sources only.
//
//   char text[sizeof(Decimal::TextBuffer)];
//   char* end = detail::appendFiniteReal(text, 0.1);   // "0.10000000000000001"
//
// Most reals of a document lie between 1e-11 and 1e16: their 17 digits are the real times a
// power of ten, which is then an integer of at most 116 bits times a power of two, rounded to
// nearest (ties to even) as printf rounds the exact value. Any other real takes the library's
// general formatting.

#include "values/Decimal.h"

namespace tarn::detail {

// Writes at most the size of a Decimal::TextBuffer from `out` on.
char* appendFiniteReal(char* out, double real) noexcept;

}  // namespace tarn::detail
