/*
 * Supplies the benchmarks' input: three JSON files read from disk on the first request, and record
 * documents built in memory from the index alone, so each run gets the same bytes.
 */
#include "bench/Corpus.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarn::bench {

namespace {

std::string corpusFolder() {
  if (const char* folder = std::getenv("TARN_CORPUS")) return folder;
  return TARN_DEFAULT_CORPUS;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "tarn_bench: cannot read %s (set TARN_CORPUS to the corpus folder)\n",
                 path.c_str());
    std::exit(66);
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

const std::vector<CorpusDocument>& corpus() {
  // Kept until the program exits, so benchmarks can hold references to its documents.
  static const std::vector<CorpusDocument> documents = [] {
    std::vector<CorpusDocument> loaded;
    for (const char* name : {"canada", "citm_catalog", "twitter"})
      loaded.push_back({name, readFile(corpusFolder() + "/" + name + ".json")});
    return loaded;
  }();
  return documents;
}

std::string smallRecord(size_t index) {
  // Index 1000 gives the name "item 3", active true and score 0.25.
  return R"({"id":)" + std::to_string(index) + R"(,"name":"item )" + std::to_string(index % 997) +
         R"(","tags":["x","y"],"active":)" + (index % 3 ? "true" : "false") + R"(,"score":)" +
         std::to_string(index % 1000) + ".25" + R"(,"parent":null})";
}

CorpusDocument smallRecords(size_t size, bool lines) {
  std::string text = lines ? "" : "[";
  // Counted alike for both forms, so both stop after the same record: the 1 is the opening bracket
  // or the first newline, and each later record adds one for its comma or newline. A size of 0 or
  // 1 gives no records.
  size_t written = 1;
  for (size_t index = 0; written < size; ++index) {
    const std::string record = smallRecord(index);
    if (!lines && index) text += ',';
    text += record;
    if (lines) text += '\n';
    written += record.size() + (index ? 1 : 0);
  }
  if (!lines) text += "]\n";
  return {lines ? "records_lines" : "records", std::move(text)};
}

}  // namespace tarn::bench
