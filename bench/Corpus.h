#pragma once
// The benchmark documents, read once from bench/corpus/ or from $TARN_CORPUS, and the generated
// ones: many small records, one a line (JSON Lines) or as one array.
//
//   for (const CorpusDocument& document : corpus()) use(document.text);
//   smallRecords(10'000'000, true).text;   // {"id":0,"name":"item 0",...}\n{"id":1,...

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::bench {

struct CorpusDocument {
  std::string name;  // "canada", "citm_catalog", "twitter"
  std::string text;
};

// Exits with a clear message when a document cannot be read.
const std::vector<CorpusDocument>& corpus();

// The record of that index: an id, a name, two tags, a boolean, a real and a null.
std::string smallRecord(size_t index);
// Records from the first on, until they hold at least `size` bytes, one a line or as one array;
// the two forms of a size hold the same records.
CorpusDocument smallRecords(size_t size, bool lines);

}  // namespace tarn::bench
