// Tarn's reader and writer on the benchmark documents, and the two commands end to end.

#include <deque>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonWriter.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"
#include "bench/Benchmarks.h"
#include "host/codec/DescriptorText.h"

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

// JSON text, as a script sends it, to the reply's text form.
void tarnCommandRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    readJSONToRecord command;
    command.setDirectParameter(Descriptor::text(document.text));
    ScriptResult reply = command.performDefaultImplementation();
    benchmark::DoNotOptimize(descriptorText(std::get<Descriptor>(reply)));
  }
}

// The text form of a document's record, as a script writes it, to JSON text. The bytes
// processed are those of the text form.
void tarnCommandMake(benchmark::State& state, const CorpusDocument& source) {
  for (auto _ : state) {
    makeJSONFromRecord command;
    std::string error;
    command.setDirectParameter(parseDescriptorText(source.text, error));
    benchmark::DoNotOptimize(command.performDefaultImplementation());
  }
}

const CorpusDocument& recordSource(const CorpusDocument& document) {
  static std::deque<CorpusDocument> sources;
  readJSONToRecord command;
  command.setDirectParameter(Descriptor::text(document.text));
  sources.push_back({document.name,
                     descriptorText(std::get<Descriptor>(command.performDefaultImplementation()))});
  return sources.back();
}

}  // namespace

void registerTarnBenchmarks(const CorpusDocument& document) {
  registerBenchmark("read", document, "tarn", tarnRead);
  registerBenchmark("write_pretty", document, "tarn", tarnWritePretty);
  registerBenchmark("write_compact", document, "tarn", tarnWriteCompact);
  registerBenchmark("command_read", document, "tarn", tarnCommandRead);
  registerBenchmark("command_make", recordSource(document), "tarn", tarnCommandMake);
}

}  // namespace tarn::bench
