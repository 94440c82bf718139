#pragma once
// What both writers are told: how deep containers may nest, whether members go in the order of
// their keys, and whether the text is human-readable. The front hands its settings on whole.
//
//   TarnJsonWriter writer;
//   writer.setSortKeys(true);
//   writer.setHumanReadable(true);   // a line per item, two more spaces per level
//   writer.maxDepth();               // 32 until set

#include <cstddef>

namespace tarn {

class TarnJsonWriterSettings {
 public:
  static constexpr size_t defaultMaxDepth = 32;

  // Most containers open at once; 0 means no limit.
  size_t maxDepth() const noexcept { return _maxDepth; }
  void setMaxDepth(size_t maxDepth) noexcept { _maxDepth = maxDepth; }
  bool sortKeys() const noexcept { return _sortKeys; }
  void setSortKeys(bool sortKeys) noexcept { _sortKeys = sortKeys; }
  bool humanReadable() const noexcept { return _humanReadable; }
  void setHumanReadable(bool humanReadable) noexcept { _humanReadable = humanReadable; }

 protected:
  size_t _maxDepth = defaultMaxDepth;
  bool _sortKeys = false;
  bool _humanReadable = false;
};

}  // namespace tarn
