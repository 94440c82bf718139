// One binary for every side-by-side benchmark. The log is as a quiet tarn command has it: every
// line goes to the system log, none to standard error (the writer logs a line for every null it
// writes, and that cost is part of what a command pays); the heap keeps freed blocks as tarn's
// does, for every implementation alike.

#include <benchmark/benchmark.h>

#include "app/HeapTuning.h"
#include "bench/Benchmarks.h"
#include "platform/SystemLog.h"

int main(int argc, char** argv) {
  tarn::keepFreedMemoryForReuse();
  tarn::setLogMirroredToStandardError(false);
  for (const tarn::bench::CorpusDocument& document : tarn::bench::corpus()) {
    tarn::bench::registerTarnBenchmarks(document);
    tarn::bench::registerPeerBenchmarks(document);
  }
  tarn::bench::registerLinesBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 64;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
