// Tarn's reader and writer on the benchmark documents.

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonWriter.h"
#include "bench/Benchmarks.h"

namespace tarn::bench {

namespace {

Value readDocument(const CorpusDocument& document) { return *JSONValue(document.text); }

void tarnRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    std::optional<Value> tree = JSONValue(document.text);
    benchmark::DoNotOptimize(tree);
  }
}

void tarnWritePretty(benchmark::State& state, const CorpusDocument& document) {
  Value tree = readDocument(document);
  for (auto _ : state) benchmark::DoNotOptimize(JSONRepresentation(tree));
}

void tarnWriteCompact(benchmark::State& state, const CorpusDocument& document) {
  Value tree = readDocument(document);
  for (auto _ : state) {
    TarnJsonWriter writer;
    benchmark::DoNotOptimize(writer.dataWithObject(tree));
  }
}

}  // namespace

void registerTarnBenchmarks(const CorpusDocument& document) {
  registerBenchmark("read", document, "tarn", tarnRead);
  registerBenchmark("write_pretty", document, "tarn", tarnWritePretty);
  registerBenchmark("write_compact", document, "tarn", tarnWriteCompact);
}

}  // namespace tarn::bench
