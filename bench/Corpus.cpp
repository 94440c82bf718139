/*
 * Loads the three corpus documents on the first call of corpus() and hands out the same vector
 * afterwards, so a reference to a document stays valid for benchmarks that keep one until they
 * run.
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
  // A file that cannot be opened ends the process with status 66, so no caller sees a partly
  // filled corpus.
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
  static const std::vector<CorpusDocument> documents = [] {
    std::vector<CorpusDocument> loaded;
    for (const char* name : {"canada", "citm_catalog", "twitter"})
      loaded.push_back({name, readFile(corpusFolder() + "/" + name + ".json")});
    return loaded;
  }();
  return documents;
}

}  // namespace tarn::bench
