// One binary for every side-by-side benchmark; the log goes nowhere while it runs (the writer
// logs a line for every null it writes).

#include <benchmark/benchmark.h>

#include "bench/Benchmarks.h"
#include "platform/SystemLog.h"

int main(int argc, char** argv) {
  tarn::ScopedLogSink silence([](const std::string&) {});
  for (const tarn::bench::CorpusDocument& document : tarn::bench::corpus()) {
    tarn::bench::registerTarnBenchmarks(document);
    tarn::bench::registerPeerBenchmarks(document);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 64;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
