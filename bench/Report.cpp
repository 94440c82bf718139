// Prints the table of a benchmark run: median MB/s of each job on each document, and Tarn's
// ratio to each peer. Reads Google Benchmark's JSON output with Tarn's own reader.
//
//   tarn_bench_report build/bench/results.json

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "JSON3/TarnJsonParser.h"

namespace {

using tarn::Value;

// A missing key and a value that is not a string both give an empty string, so a caller can
// compare the result without checking first.
std::string text(const Value& entry, std::string_view key) {
  const Value* found = entry.dictionary().find(key);
  return found && found->isString() ? std::string(found->string()) : std::string();
}

// Widens each numeric kind to double. A missing key, a non-number or a Boolean gives 0.
double number(const Value& entry, std::string_view key) {
  const Value* found = entry.dictionary().find(key);
  if (!found || !found->isNumber()) return 0;
  switch (found->numberKind()) {
    case tarn::NumberKind::SignedInteger: return double(found->signedInteger());
    case tarn::NumberKind::UnsignedInteger: return double(found->unsignedInteger());
    case tarn::NumberKind::Real: return found->real();
    case tarn::NumberKind::Decimal: return found->decimal().toDouble();
    case tarn::NumberKind::Boolean: break;
  }
  return 0;
}

// "write_pretty_cold/twitter" -> "write_pretty/twitter".
std::string peerJob(const std::string& job) {
  // Skips five of the six matched characters, so the slash stays: in "write_pretty_cold/twitter"
  // the match is at 12, and "write_pretty" is joined to "/twitter".
  size_t cold = job.find("_cold/");
  return cold == std::string::npos ? job : job.substr(0, cold) + job.substr(cold + 5);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarn_bench_report RESULTS.json\n");
    return 64;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  std::optional<Value> results = tarn::JSONValue(contents.str());
  // Points into results, which must therefore outlive the loop over the entries.
  const Value* benchmarks =
      results && results->isDictionary() ? results->dictionary().find("benchmarks") : nullptr;
  if (!benchmarks || !benchmarks->isArray()) {
    std::fprintf(stderr, "tarn_bench_report: %s holds no benchmark results\n", argv[1]);
    return 65;
  }

  // "job/corpus" -> implementation -> MB/s: the median of repetitions, or the one run.
  std::map<std::string, std::map<std::string, double>> rows;
  for (const Value& entry : benchmarks->array()) {
    bool aggregate = text(entry, "run_type") == "aggregate";
    // Other aggregates, such as a mean, would overwrite the median in the same cell.
    if (aggregate && text(entry, "aggregate_name") != "median") continue;
    std::string name = text(entry, "run_name");
    // The last slash parts row from column: "read/twitter/tarn" goes to row "read/twitter", column
    // "tarn".
    size_t split = name.rfind('/');
    double speed = number(entry, "bytes_per_second") / 1e6;
    auto& row = rows[name.substr(0, split)];
    std::string implementation = name.substr(split + 1);
    // A median replaces whatever is there, while a plain run only fills an empty cell, so the
    // median wins whenever one follows.
    if (aggregate || !row.count(implementation)) row[implementation] = speed;
  }

  // Column order. Each name must equal the part after the last slash of a run name; other
  // implementations are not printed.
  const char* peers[] = {"rapidjson",     "rapidjson_exact", "boostjson", "boostjson_default",
                         "nlohmann",      "simdjson",        "yyjson",    "yyjson_raw",
                         "yyjson_mutable"};
  std::printf("%-32s %8s", "MB/s (median)", "tarn");
  for (const char* peer : peers) std::printf(" %17s", peer);
  std::printf("\n");
  for (const auto& [job, speeds] : rows) {
    auto tarnSpeed = speeds.find("tarn");
    // Also passes over an empty row that the peer lookup below may insert during this loop;
    // inserting into a std::map leaves its iterators valid.
    if (tarnSpeed == speeds.end()) continue;
    std::printf("%-32s %8.1f", job.c_str(), tarnSpeed->second);
    // A cold write is set against the peers' writes: they keep no cache.
    const auto& peerSpeeds = rows[peerJob(job)];
    // Both kinds of cell are 18 characters wide, which keeps the columns aligned. Tarn at 300
    // against a peer at 150 shows 2.00x.
    for (const char* peer : peers) {
      auto found = peerSpeeds.find(peer);
      if (found == peerSpeeds.end())
        std::printf(" %17s", "-");
      else
        std::printf(" %8.1f (%5.2fx)", found->second, tarnSpeed->second / found->second);
    }
    std::printf("\n");
  }
  std::printf("(x: Tarn's speed divided by the peer's, in the same run)\n");
}
