// The common C++ JSON libraries on the same documents and jobs as Tarn, for ratios measured in
// the same run, each in the setup its documentation gives for speed:
//   rapidjson          a Document with its default pool allocator and default flags
//   rapidjson_exact    the same with full precision and UTF-8 validation: Tarn's guarantees
//   boostjson          a reused parser on a monotonic_resource released each time; serialize
//   boostjson_default  boost::json::parse
//   nlohmann           nlohmann::json::parse and dump
//   simdjson           a reused dom::parser on a padded copy; to_string
//   yyjson             yyjson_read with no flags (numbers as doubles or 64-bit integers);
//                      yyjson_write of that document
//   yyjson_raw         the same with YYJSON_READ_NUMBER_AS_RAW: every number kept as its text
//   yyjson_mutable     yyjson_mut_write of yyjson_doc_mut_copy's document, the form a program
//                      that builds or edits values has

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#include "bench/Benchmarks.h"
#include "bench/third_party/yyjson/yyjson.h"

namespace tarn::bench {

namespace {

// Also used to build the trees for the write benchmarks, so that their output can be checked for
// exact numbers.
constexpr unsigned rapidjsonExactFlags =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;
using RapidjsonPrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;
using RapidjsonCompactWriter = rapidjson::Writer<rapidjson::StringBuffer>;

template <unsigned flags>
void rapidjsonParse(rapidjson::Document& tree, const CorpusDocument& document) {
  tree.Parse<flags>(document.text.data(), document.text.size());
}

// The copy out of the buffer into a std::string belongs to the time that rapidjsonWrite measures.
template <typename Writer>
std::string rapidjsonText(const rapidjson::Document& tree) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  // The compact Writer has no SetIndent, so the call must be dropped at compile time. Two spaces
  // match the indent of the nlohmann and yyjson pretty writes.
  if constexpr (std::is_same_v<Writer, RapidjsonPrettyWriter>) writer.SetIndent(' ', 2);
  tree.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

template <unsigned flags>
void rapidjsonRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    // A new Document for each iteration, so setting up and freeing its pool is timed with the
    // parse.
    rapidjson::Document tree;
    rapidjsonParse<flags>(tree, document);
    benchmark::DoNotOptimize(tree.HasParseError());
  }
}

// Takes the same flags as the timed read, so the check sees the numbers that this very setup
// reads. The compact writer serves only to turn the tree into text.
template <unsigned flags>
std::string rapidjsonReadOutput(const CorpusDocument& document) {
  rapidjson::Document tree;
  rapidjsonParse<flags>(tree, document);
  return rapidjsonText<RapidjsonCompactWriter>(tree);
}

template <typename Writer>
void rapidjsonWrite(benchmark::State& state, const CorpusDocument& document) {
  rapidjson::Document tree;
  // Parsed once, before the loop: the timing covers writing alone.
  rapidjsonParse<rapidjsonExactFlags>(tree, document);
  for (auto _ : state) benchmark::DoNotOptimize(rapidjsonText<Writer>(tree));
}

template <typename Writer>
std::string rapidjsonWriteOutput(const CorpusDocument& document) {
  rapidjson::Document tree;
  rapidjsonParse<rapidjsonExactFlags>(tree, document);
  return rapidjsonText<Writer>(tree);
}

// A parser and a memory resource kept from one document to the next, the resource starting with
// room for the whole tree: its documented setup for speed.
class BoostReader {
 public:
  // Room for four times the text, so 1,000 bytes of JSON get a 4,000-byte buffer; a tree that
  // needs more makes the resource fetch further blocks from its upstream. make_unique zeroes the
  // buffer, so its pages are touched before the timing starts.
  explicit BoostReader(const CorpusDocument& document)
      : room_(4 * document.text.size()),
        buffer_(std::make_unique<unsigned char[]>(room_)),
        resource_(buffer_.get(), room_) {}
  // The previous tree must be gone.
  boost::json::value read(const CorpusDocument& document) {
    // Rewinds the resource to the start of its buffer, where the new tree overwrites the old one;
    // this is why no earlier tree may still be in use. The parser is then pointed at the resource
    // again before it writes. Malformed text makes write throw, and text that ends too early makes
    // release throw.
    resource_.release();
    parser_.reset(&resource_);
    parser_.write(document.text);
    return parser_.release();
  }

 private:
  // The order of these members matters: each of the first three is initialized from those above
  // it, and the parser, declared last, is destroyed before the resource it allocates from.
  size_t room_;
  std::unique_ptr<unsigned char[]> buffer_;
  boost::json::monotonic_resource resource_;
  boost::json::parser parser_;
};

void boostRead(benchmark::State& state, const CorpusDocument& document) {
  BoostReader reader(document);
  for (auto _ : state) {
    // Declared inside the loop, so the tree is gone before the next read rewinds the memory under
    // it.
    boost::json::value tree = reader.read(document);
    benchmark::DoNotOptimize(tree);
  }
}

std::string boostReadOutput(const CorpusDocument& document) {
  BoostReader reader(document);
  // The value lives in the reader's buffer, so it must be serialized before the reader goes out of
  // scope.
  return boost::json::serialize(reader.read(document));
}

// Uses the default memory resource and a new parser each time, so the tree's heap allocations and
// their release are timed, unlike in boostRead.
void boostDefaultRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    boost::json::value tree = boost::json::parse(document.text);
    benchmark::DoNotOptimize(tree);
  }
}

std::string boostDefaultReadOutput(const CorpusDocument& document) {
  return boost::json::serialize(boost::json::parse(document.text));
}

void boostWriteCompact(benchmark::State& state, const CorpusDocument& document) {
  boost::json::value tree = boost::json::parse(document.text);
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(tree));
}

void nlohmannRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(document.text);
    benchmark::DoNotOptimize(tree);
  }
}

// An indent of -1 is dump's compact form, while 0 would still break lines; 2 gives two-space
// indentation. One function checks both the read and the write benchmarks.
template <int indent>
std::string nlohmannOutput(const CorpusDocument& document) {
  return nlohmann::json::parse(document.text).dump(indent);
}

template <int indent>
void nlohmannWrite(benchmark::State& state, const CorpusDocument& document) {
  nlohmann::json tree = nlohmann::json::parse(document.text);
  for (auto _ : state) benchmark::DoNotOptimize(tree.dump(indent));
}

void simdjsonRead(benchmark::State& state, const CorpusDocument& document) {
  // The parser keeps its buffers from one iteration to the next, so after the first parse little
  // but parsing is timed. The padded copy is made once, outside the loop; simdjson needs the
  // padding because it may read past the end of the text.
  simdjson::dom::parser parser;
  simdjson::padded_string text(document.text);
  for (auto _ : state) {
    // Converting the result to an element throws if the parse failed. The element refers to memory
    // of the parser and holds only until the next parse.
    simdjson::dom::element tree = parser.parse(text);
    benchmark::DoNotOptimize(tree);
  }
}

std::string simdjsonOutput(const CorpusDocument& document) {
  simdjson::dom::parser parser;
  simdjson::padded_string text(document.text);
  return simdjson::to_string(simdjson::dom::element(parser.parse(text)));
}

void simdjsonWriteCompact(benchmark::State& state, const CorpusDocument& document) {
  // Has to outlive the loop although it is not used there, since the tree points into it.
  simdjson::dom::parser parser;
  simdjson::padded_string text(document.text);
  simdjson::dom::element tree = parser.parse(text);
  for (auto _ : state) benchmark::DoNotOptimize(simdjson::to_string(tree));
}

// One deleter for three kinds of pointer, chosen by overload. Written text comes from yyjson's
// default allocator, which is malloc, so std::free releases it.
struct YyjsonRelease {
  void operator()(yyjson_doc* tree) const { yyjson_doc_free(tree); }
  void operator()(yyjson_mut_doc* tree) const { yyjson_mut_doc_free(tree); }
  void operator()(char* text) const { std::free(text); }
};
using YyjsonTree = std::unique_ptr<yyjson_doc, YyjsonRelease>;
using YyjsonMutableTree = std::unique_ptr<yyjson_mut_doc, YyjsonRelease>;
using YyjsonText = std::unique_ptr<char, YyjsonRelease>;

// The pointer is null when the text cannot be read.
template <yyjson_read_flag flags>
YyjsonTree yyjsonParse(const CorpusDocument& document) {
  return YyjsonTree(yyjson_read(document.text.data(), document.text.size(), flags));
}

template <yyjson_read_flag flags>
void yyjsonRead(benchmark::State& state, const CorpusDocument& document) {
  for (auto _ : state) {
    YyjsonTree tree = yyjsonParse<flags>(document);
    benchmark::DoNotOptimize(tree.get());
  }
}

// The writes keep yyjson's own buffer, as its callers do: no copy into a std::string.
YyjsonText yyjsonWritten(const yyjson_doc* tree, yyjson_write_flag flags, size_t& length) {
  return YyjsonText(yyjson_write(tree, flags, &length));
}

// Sharing one name with the overload above lets yyjsonOutput and yyjsonWrite serve every
// YyjsonForm with the same code.
YyjsonText yyjsonWritten(const yyjson_mut_doc* tree, yyjson_write_flag flags, size_t& length) {
  return YyjsonText(yyjson_mut_write(tree, flags, &length));
}

// The tree that each write column starts from: the default or raw document, or its mutable copy.
enum class YyjsonForm { Default, Raw, Mutable };

template <YyjsonForm form>
auto yyjsonTree(const CorpusDocument& document) {
  constexpr yyjson_read_flag flags = form == YyjsonForm::Raw ? YYJSON_READ_NUMBER_AS_RAW : 0;
  YyjsonTree tree = yyjsonParse<flags>(document);
  // The return type depends on the form, so the branch must be taken at compile time. The mutable
  // document is a deep copy, so the one it was made from can be freed on return.
  if constexpr (form == YyjsonForm::Mutable)
    return YyjsonMutableTree(yyjson_doc_mut_copy(tree.get(), nullptr));
  else
    return tree;
}

template <YyjsonForm form, yyjson_write_flag flags>
std::string yyjsonOutput(const CorpusDocument& document) {
  size_t length = 0;
  // The temporary tree lives until the end of this statement, and the text has its own buffer, so
  // nothing dangles afterwards.
  YyjsonText text = yyjsonWritten(yyjsonTree<form>(document).get(), flags, length);
  // A failed write becomes an empty string, which expectSameDocument rejects as no JSON text.
  return text ? std::string(text.get(), length) : std::string();
}

template <YyjsonForm form, yyjson_write_flag flags>
void yyjsonWrite(benchmark::State& state, const CorpusDocument& document) {
  // Built before the loop, so neither the parse nor the mutable copy is timed; freeing the written
  // buffer is, once per iteration.
  auto tree = yyjsonTree<form>(document);
  for (auto _ : state) {
    size_t length = 0;
    YyjsonText text = yyjsonWritten(tree.get(), flags, length);
    benchmark::DoNotOptimize(text.get());
  }
}

void registerYyjsonBenchmarks(const CorpusDocument& document) {
  // A write flag of 0 means compact. The registrations below name no Numbers, so each output must
  // match exactly, the default of OutputCheck.
  constexpr yyjson_write_flag compact = 0, pretty = YYJSON_WRITE_PRETTY_TWO_SPACES;
  using enum YyjsonForm;
  registerBenchmark("read", document, "yyjson", yyjsonRead<0>, {yyjsonOutput<Default, compact>});
  registerBenchmark("read", document, "yyjson_raw", yyjsonRead<YYJSON_READ_NUMBER_AS_RAW>,
                    {yyjsonOutput<Raw, compact>});
  registerBenchmark("write_pretty", document, "yyjson", yyjsonWrite<Default, pretty>,
                    {yyjsonOutput<Default, pretty>});
  registerBenchmark("write_pretty", document, "yyjson_raw", yyjsonWrite<Raw, pretty>,
                    {yyjsonOutput<Raw, pretty>});
  registerBenchmark("write_pretty", document, "yyjson_mutable", yyjsonWrite<Mutable, pretty>,
                    {yyjsonOutput<Mutable, pretty>});
  registerBenchmark("write_compact", document, "yyjson", yyjsonWrite<Default, compact>,
                    {yyjsonOutput<Default, compact>});
  registerBenchmark("write_compact", document, "yyjson_raw", yyjsonWrite<Raw, compact>,
                    {yyjsonOutput<Raw, compact>});
  registerBenchmark("write_compact", document, "yyjson_mutable", yyjsonWrite<Mutable, compact>,
                    {yyjsonOutput<Mutable, compact>});
}

}  // namespace

// The document is captured by reference and must live until the benchmarks have run. The rounded
// setting goes only to trees read by RapidJSON's default flags or by Boost.JSON; the RapidJSON
// writes start from an exactly read tree and are checked exactly.
void registerPeerBenchmarks(const CorpusDocument& document) {
  constexpr Numbers rounded = Numbers::WithinRounding;
  registerBenchmark("read", document, "rapidjson", rapidjsonRead<rapidjson::kParseDefaultFlags>,
                    {rapidjsonReadOutput<rapidjson::kParseDefaultFlags>, rounded});
  registerBenchmark("read", document, "rapidjson_exact", rapidjsonRead<rapidjsonExactFlags>,
                    {rapidjsonReadOutput<rapidjsonExactFlags>});
  // Boost.JSON 1.81 reads reals by a fast method that is not always correctly rounded.
  registerBenchmark("read", document, "boostjson", boostRead, {boostReadOutput, rounded});
  registerBenchmark("read", document, "boostjson_default", boostDefaultRead,
                    {boostDefaultReadOutput, rounded});
  registerBenchmark("read", document, "nlohmann", nlohmannRead, {nlohmannOutput<-1>});
  registerBenchmark("read", document, "simdjson", simdjsonRead, {simdjsonOutput});
  registerBenchmark("write_pretty", document, "rapidjson", rapidjsonWrite<RapidjsonPrettyWriter>,
                    {rapidjsonWriteOutput<RapidjsonPrettyWriter>});
  registerBenchmark("write_pretty", document, "nlohmann", nlohmannWrite<2>, {nlohmannOutput<2>});
  registerBenchmark("write_compact", document, "rapidjson", rapidjsonWrite<RapidjsonCompactWriter>,
                    {rapidjsonWriteOutput<RapidjsonCompactWriter>});
  // The read check fits this write too: it also parses with the defaults and serializes. It needs
  // the rounded setting because the tree's reals were read by Boost.JSON.
  registerBenchmark("write_compact", document, "boostjson", boostWriteCompact,
                    {boostDefaultReadOutput, rounded});
  registerBenchmark("write_compact", document, "nlohmann", nlohmannWrite<-1>, {nlohmannOutput<-1>});
  registerBenchmark("write_compact", document, "simdjson", simdjsonWriteCompact, {simdjsonOutput});
  registerYyjsonBenchmarks(document);
}

}  // namespace tarn::bench
