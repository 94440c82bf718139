#pragma once
// How many bytes of heap the process holds now, and the most it has held since the last
// resetHeapPeak(): counted by allocator hooks in HeapUsage.cpp (malloc replaced in a normal
// build, the sanitizer's own hooks in a sanitized one). Link HeapUsage.cpp into the test.
//
//   const int64_t before = liveHeapBytes();
//   resetHeapPeak();
//   work();
//   int64_t grown = peakHeapBytes() - before;   // the most that work() held at once
//
// The counts are signed: memory taken before the hooks were in place may be given back later.

#include <cstdint>

namespace tarn {

int64_t liveHeapBytes();
int64_t peakHeapBytes();
// The peak starts again from what is live now.
void resetHeapPeak();

}  // namespace tarn
