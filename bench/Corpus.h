#pragma once
// The benchmark documents, read once from bench/corpus/ or from $TARN_CORPUS.

#include <string>
#include <vector>

namespace tarn::bench {

struct CorpusDocument {
  std::string name;  // "canada", "citm_catalog", "twitter"
  std::string text;
};

// Exits with a clear message when a document cannot be read.
const std::vector<CorpusDocument>& corpus();

}  // namespace tarn::bench
