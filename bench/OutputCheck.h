#pragma once
// The check that every benchmark makes once before it is timed: what an implementation read or
// wrote is the corpus document. The text it gives (its tree written back, or what it wrote) is
// read by a reference reader with correctly rounded numbers and compared with the document read
// the same way: values, not bytes, and members in any order.
//
//   expectSameDocument("read/twitter/rapidjson", text, document, Numbers::WithinRounding);
//
// A difference ends the whole run with exit status 70 and a line naming the benchmark and the
// first place that differs.

#include <string_view>

#include "bench/Corpus.h"

namespace tarn::bench {

enum class Numbers {
  Exact,           // every number as the document's text gives it, correctly rounded
  WithinRounding,  // reals within a relative 1e-14: a reader that rounds fast, not exactly
};

void expectSameDocument(std::string_view benchmark, std::string_view text,
                        const CorpusDocument& document, Numbers numbers);

}  // namespace tarn::bench
