// The common C++ JSON libraries on the same documents and jobs as Tarn, for ratios measured in
// the same run.

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#include "bench/Benchmarks.h"

namespace tarn::bench {

namespace {

void rapidjsonRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    rapidjson::Document tree;
    tree.Parse(document.text.data(), document.text.size());
    benchmark::DoNotOptimize(tree.HasParseError());
  }
}

void boostRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    boost::json::value tree = boost::json::parse(document.text);
    benchmark::DoNotOptimize(tree);
  }
}

void nlohmannRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(document.text);
    benchmark::DoNotOptimize(tree);
  }
}

void simdjsonRead(benchmark::State& state, const CorpusDocument& document) {
  simdjson::dom::parser parser;
  simdjson::padded_string text(document.text);
  for (auto _ : state) {
    simdjson::dom::element tree = parser.parse(text);
    benchmark::DoNotOptimize(tree);
  }
}

using RapidjsonPrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;
using RapidjsonCompactWriter = rapidjson::Writer<rapidjson::StringBuffer>;

template <typename Writer>
void rapidjsonWrite(benchmark::State& state, const CorpusDocument& document) {
  rapidjson::Document tree;
  tree.Parse(document.text.data(), document.text.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    if constexpr (std::is_same_v<Writer, RapidjsonPrettyWriter>) writer.SetIndent(' ', 2);
    tree.Accept(writer);
    benchmark::DoNotOptimize(std::string(buffer.GetString(), buffer.GetSize()));
  }
}

void boostWriteCompact(benchmark::State& state, const CorpusDocument& document) {
  boost::json::value tree = boost::json::parse(document.text);
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(tree));
}

void nlohmannWrite(benchmark::State& state, const CorpusDocument& document, int indent) {
  nlohmann::json tree = nlohmann::json::parse(document.text);
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump(indent));
}

void simdjsonWriteCompact(benchmark::State& state, const CorpusDocument& document) {
  simdjson::dom::parser parser;
  simdjson::padded_string text(document.text);
  simdjson::dom::element tree = parser.parse(text);
  for (auto _ : state) benchmark::DoNotOptimize(simdjson::to_string(tree));
}

}  // namespace

void registerPeerBenchmarks(const CorpusDocument& document) {
  registerBenchmark("read", document, "rapidjson", rapidjsonRead);
  registerBenchmark("read", document, "boostjson", boostRead);
  registerBenchmark("read", document, "nlohmann", nlohmannRead);
  registerBenchmark("read", document, "simdjson", simdjsonRead);
  registerBenchmark("write_pretty", document, "rapidjson", rapidjsonWrite<RapidjsonPrettyWriter>);
  registerBenchmark(
      "write_pretty", document, "nlohmann",
      [](benchmark::State& state, const CorpusDocument& d) { nlohmannWrite(state, d, 2); });
  registerBenchmark("write_compact", document, "rapidjson", rapidjsonWrite<RapidjsonCompactWriter>);
  registerBenchmark("write_compact", document, "boostjson", boostWriteCompact);
  registerBenchmark(
      "write_compact", document, "nlohmann",
      [](benchmark::State& state, const CorpusDocument& d) { nlohmannWrite(state, d, -1); });
  registerBenchmark("write_compact", document, "simdjson", simdjsonWriteCompact);
}

}  // namespace tarn::bench
