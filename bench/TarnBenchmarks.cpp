// Tarn's reader and writer on the benchmark documents, and the two commands end to end.

#include <deque>
#include <ostream>
#include <streambuf>

#include "JSON3/TarnJsonParser.h"
#include "JSON3/TarnJsonStreamParser.h"
#include "JSON3/TarnJsonStreamParserAdapter.h"
#include "JSON3/TarnJsonStreamWriter.h"
#include "JSON3/TarnJsonWriter.h"
#include "app/JSONLinesReading.h"
#include "app/makeJSONFromRecord.h"
#include "app/readJSONToRecord.h"
#include "bench/Benchmarks.h"
#include "host/codec/DescriptorText.h"
#include "host/codec/ValueCodec.h"
#include "platform/MemoryCache.h"

namespace tarn::bench {

namespace {

Value readDocument(const CorpusDocument& document) { return *JSONValue(document.text); }

void tarnRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    std::optional<Value> tree = JSONValue(document.text);
    benchmark::DoNotOptimize(tree);
  }
}

// The stream parser with a tree builder, fed the text in pieces as a reader of a file or a
// socket feeds it.
constexpr size_t pieceBytes = 64 * 1024;

std::optional<Value> readInPieces(const CorpusDocument& document) {
  TarnJsonStreamParserAccumulator accumulator;
  TarnJsonStreamParserAdapter adapter;
  adapter.setDelegate(&accumulator);
  TarnJsonStreamParser parser;
  parser.setDelegate(&adapter);
  std::string_view text = document.text;
  TarnJsonParseStatus status = ParseWaiting;
  for (size_t at = 0; at < text.size(); at += pieceBytes)
    status = parser.parse(text.substr(at, pieceBytes));
  if (status == ParseComplete) status = parser.finish();
  if (status != ParseComplete) return std::nullopt;
  return accumulator.takeValue();
}

void tarnReadInPieces(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    std::optional<Value> tree = readInPieces(document);
    benchmark::DoNotOptimize(tree);
  }
}

std::string compactText(const Value& tree) { return *TarnJsonWriter().dataWithObject(tree); }

std::string readOutput(const CorpusDocument& document) {
  return compactText(readDocument(document));
}

std::string readInPiecesOutput(const CorpusDocument& document) {
  return compactText(*readInPieces(document));
}

std::string prettyText(const Value& tree) { return *JSONRepresentation(tree); }

// What make --sort-keys writes, and with --compact.
template <bool humanReadable>
std::string sortedText(const Value& tree) {
  TarnJsonWriter writer;
  writer.setHumanReadable(humanReadable);
  writer.setSortKeys(true);
  return *writer.dataWithObject(tree);
}

// Warm: the process-wide string cache keeps what earlier iterations stored, as in a long-lived
// process that writes the same strings again. Cold: emptied before each iteration, as in a
// command that writes a document once.
enum class Cache { Warm, Cold };

template <std::string (*write)(const Value&), Cache cache>
void tarnWrite(benchmark::State& state, const CorpusDocument& document) {
  Value tree = readDocument(document);
  MemoryCache* strings = TarnJsonStreamWriter::stringCache();
  for (auto _ : state) {
    if (cache == Cache::Cold && strings) {
      state.PauseTiming();
      strings->removeAllObjects();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(write(tree));
  }
}

template <std::string (*write)(const Value&)>
std::string writeOutput(const CorpusDocument& document) {
  return write(readDocument(document));
}

// Standard output into /dev/null, as the whole-process benchmark has it: the bytes are counted
// and dropped.
class DroppedOutput : public std::streambuf {
 public:
  size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes += size_t(count);
    return count;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

// JSON text, as a script sends it, to the reply's text form printed as tarn prints it.
void tarnCommandRead(benchmark::State& state, const CorpusDocument& document) {
  DroppedOutput dropped;
  std::ostream out(&dropped);
  for (auto _ : state) {
    readJSONToRecord command;
    command.setDirectParameter(Descriptor::text(document.text));
    ScriptResult reply = command.performDefaultImplementation();
    DescriptorTextPrinter printer(out, DescriptorTextPrinter::TopText::raw);
    sendReply(reply, printer);
    printer.finish();
  }
  benchmark::DoNotOptimize(dropped.bytes);
}

// The text form of a document's record, as a script writes it, to JSON text. The bytes
// processed are those of the text form.
void tarnCommandMake(benchmark::State& state, const CorpusDocument& source) {
  for (auto _ : state) {
    makeJSONFromRecord command;
    std::string error;
    // As tarn make hands it over: parsed straight into the Value, no descriptor tree.
    ValueUnpacker unpacker;
    parseDescriptorText(source.text, unpacker, error);
    command.setUnpackedDirectParameter(UnpackedParameter{unpacker.value()});
    benchmark::DoNotOptimize(command.performDefaultImplementation());
  }
}

const CorpusDocument& recordSource(const CorpusDocument& document) {
  static std::deque<CorpusDocument> sources;
  readJSONToRecord command;
  command.setDirectParameter(Descriptor::text(document.text));
  sources.push_back(
      {document.name, descriptorText(replyDescriptor(command.performDefaultImplementation()))});
  return sources.back();
}

// The document with its last byte changed so that the text is refused there: a refused text
// should cost no more than a good one of the same size.
const CorpusDocument& refusedAtItsEnd(const CorpusDocument& document) {
  static std::deque<CorpusDocument> refused;
  std::string text = document.text;
  size_t last = text.find_last_not_of(" \t\r\n");
  if (last != std::string::npos) text[last] = text[last] == '}' ? ']' : '}';
  refused.push_back({document.name, std::move(text)});
  return refused.back();
}

void tarnReadRefused(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    TarnJsonParser parser;
    benchmark::DoNotOptimize(parser.objectWithData(document.text));
    if (parser.errorOffset() != document.text.find_last_not_of(" \t\r\n"))
      state.SkipWithError("not refused at its last byte");
  }
}

// The documents of JSON Lines one after another through the stream parser, each dropped as it
// ends, as tarn read --lines takes them (without printing).
void tarnReadLines(benchmark::State& state, const CorpusDocument& document) {
  size_t documents = 0;
  for (auto _ : state) {
    JSONLinesReader reader([&](std::optional<Value> found) {
      benchmark::DoNotOptimize(found);
      ++documents;
    });
    reader.read(document.text);
    reader.finish();
  }
  benchmark::DoNotOptimize(documents);
}

}  // namespace

void registerLinesBenchmarks() {
  static const CorpusDocument lines = smallRecords(20'000'000, true);
  static const CorpusDocument array = smallRecords(20'000'000, false);
  registerBenchmark("read_lines", lines, "tarn", tarnReadLines);
  registerBenchmark("read", array, "tarn", tarnRead, {readOutput});
}

void registerTarnBenchmarks(const CorpusDocument& document) {
  registerBenchmark("read", document, "tarn", tarnRead, {readOutput});
  registerBenchmark("write_pretty", document, "tarn", tarnWrite<prettyText, Cache::Warm>,
                    {writeOutput<prettyText>});
  registerBenchmark("write_pretty_cold", document, "tarn", tarnWrite<prettyText, Cache::Cold>,
                    {writeOutput<prettyText>});
  registerBenchmark("write_compact", document, "tarn", tarnWrite<compactText, Cache::Warm>,
                    {writeOutput<compactText>});
  registerBenchmark("write_compact_cold", document, "tarn", tarnWrite<compactText, Cache::Cold>,
                    {writeOutput<compactText>});
  registerBenchmark("write_pretty_sorted", document, "tarn",
                    tarnWrite<sortedText<true>, Cache::Warm>, {writeOutput<sortedText<true>>});
  registerBenchmark("write_compact_sorted", document, "tarn",
                    tarnWrite<sortedText<false>, Cache::Warm>, {writeOutput<sortedText<false>>});
  registerBenchmark("read_pieces", document, "tarn", tarnReadInPieces, {readInPiecesOutput});
  registerBenchmark("read_refused", refusedAtItsEnd(document), "tarn", tarnReadRefused);
  registerBenchmark("command_read", document, "tarn", tarnCommandRead);
  registerBenchmark("command_make", recordSource(document), "tarn", tarnCommandMake);
}

}  // namespace tarn::bench
