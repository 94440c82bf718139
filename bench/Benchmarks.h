#pragma once
// Registration of the side-by-side benchmarks: JOB/CORPUS/IMPLEMENTATION, each over a whole
// document in memory, with the input's bytes as the bytes processed.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/Corpus.h"
#include "bench/OutputCheck.h"

namespace tarn::bench {

using BenchmarkFunction = void (*)(benchmark::State&, const CorpusDocument&);
// What an implementation makes of a document as JSON text: the tree it read, written back by
// itself, or the text it wrote.
using OutputFunction = std::string (*)(const CorpusDocument&);

// How a benchmark's output is checked, once, before its first timing.
struct OutputCheck {
  OutputFunction output = nullptr;  // none: a job whose output is no JSON text of the document
  Numbers numbers = Numbers::Exact;
};

inline void registerBenchmark(const char* job, const CorpusDocument& document,
                              const char* implementation, BenchmarkFunction function,
                              OutputCheck check = {}) {
  std::string name = std::string(job) + "/" + document.name + "/" + implementation;
  benchmark::RegisterBenchmark(name.c_str(), [&document, function, check, name,
                                              checked = false](benchmark::State& state) mutable {
    if (check.output && !checked) {
      expectSameDocument(name, check.output(document), document, check.numbers);
      checked = true;
    }
    function(state, document);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document.text.size()));
  })->Unit(benchmark::kMillisecond);
}

void registerTarnBenchmarks(const CorpusDocument& document);
// JSON Lines of small records, and the same records as one array: the stream parser against the
// whole-text reader.
void registerLinesBenchmarks();
void registerPeerBenchmarks(const CorpusDocument& document);

}  // namespace tarn::bench
