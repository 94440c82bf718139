#pragma once
// Which judge checks the UTF-8 of non-ASCII string runs sixteen bytes at a time: the lookup
// tables where the CPU has SSSE3, else the plain SSE2 judge. Both give the same answers; tests
// turn the tables off to reach the judge that older CPUs take.
//
//   detail::utf8TablesAllowed = false;   // every later scan takes the SSE2 judge

namespace tarn::detail {

extern bool utf8TablesAllowed;

}  // namespace tarn::detail
