#pragma once
// Registration of the side-by-side benchmarks: JOB/CORPUS/IMPLEMENTATION, each over a whole
// document in memory, with the input's bytes as the bytes processed.

#include <benchmark/benchmark.h>

#include "bench/Corpus.h"

namespace tarn::bench {

using BenchmarkFunction = void (*)(benchmark::State&, const CorpusDocument&);

inline void registerBenchmark(const char* job, const CorpusDocument& document,
                              const char* implementation, BenchmarkFunction function) {
  std::string name = std::string(job) + "/" + document.name + "/" + implementation;
  benchmark::RegisterBenchmark(name.c_str(), [&document, function](benchmark::State& state) {
    function(state, document);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.text.size()));
  })->Unit(benchmark::kMillisecond);
}

void registerTarnBenchmarks(const CorpusDocument& document);
void registerPeerBenchmarks(const CorpusDocument& document);

}  // namespace tarn::bench
