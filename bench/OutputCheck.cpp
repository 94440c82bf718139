/*
 * Parses a benchmark's output with nlohmann::json and walks it beside the document's own tree,
 * stopping at the first difference. The document's tree is parsed on first use and kept, so later
 * checks of the same document parse only their own output. Unreadable text and a difference both
 * end in fail, which does not return.
 */
#include "bench/OutputCheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace tarn::bench {

namespace {

using Json = nlohmann::json;

const Json& referenceTree(const CorpusDocument& document) {
  // Keyed by address, so a document must stay in place. A map's nodes do not move, which keeps
  // returned references valid as other trees are added.
  static std::map<const CorpusDocument*, Json> trees;
  auto found = trees.find(&document);
  if (found == trees.end()) found = trees.emplace(&document, Json::parse(document.text)).first;
  return found->second;
}

bool sameNumber(const Json& a, const Json& b, Numbers numbers) {
  // Two integers must be equal under either setting; an integer against a real, such as 1 and 1.0,
  // goes on as doubles.
  if (!a.is_number_float() && !b.is_number_float()) return a == b;
  double x = a.get<double>(), y = b.get<double>();
  if (numbers == Numbers::Exact) return x == y;
  // Relative to the larger magnitude: around 1000 the allowance is 1e-11. Two zeros pass, as 0 <=
  // 0.
  return std::fabs(x - y) <= 1e-14 * std::fmax(std::fabs(x), std::fabs(y));
}

// The path of the first difference, or nothing when the trees are the same.
std::optional<std::string> difference(const Json& a, const Json& b, Numbers numbers,
                                      const std::string& path) {
  // Comes before the type check, since 1 and 1.0 have different types here.
  if (a.is_number() && b.is_number())
    return sameNumber(a, b, numbers) ? std::nullopt : std::optional(path);
  // With equal sizes, finding each member of a in b is enough: b cannot hold an extra one.
  if (a.type() != b.type() || a.size() != b.size()) return path;
  if (a.is_object()) {
    for (auto member = a.begin(); member != a.end(); ++member) {
      auto other = b.find(member.key());
      if (other == b.end()) return path + "/" + member.key();
      if (auto found = difference(*member, *other, numbers, path + "/" + member.key()))
        return found;
    }
    return std::nullopt;
  }
  if (a.is_array()) {
    for (size_t at = 0; at < a.size(); ++at)
      if (auto found = difference(a[at], b[at], numbers, path + "/" + std::to_string(at)))
        return found;
    return std::nullopt;
  }
  return a == b ? std::nullopt : std::optional(path);
}

[[noreturn]] void fail(std::string_view benchmark, const std::string& why) {
  std::fprintf(stderr, "%.*s: its output is not the document: %s\n", int(benchmark.size()),
               benchmark.data(), why.c_str());
  std::exit(70);
}

}  // namespace

void expectSameDocument(std::string_view benchmark, std::string_view text,
                        const CorpusDocument& document, Numbers numbers) {
  Json tree = Json::parse(text, nullptr, false);
  if (tree.is_discarded()) fail(benchmark, "no JSON text");
  if (auto path = difference(tree, referenceTree(document), numbers, ""))
    fail(benchmark, "differs at " + (path->empty() ? std::string("/") : *path));
}

}  // namespace tarn::bench
