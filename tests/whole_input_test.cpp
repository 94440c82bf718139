#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/scripting/WholeInput.h"

namespace tarn {
namespace {

// Bytes that show a block read twice, skipped or cut short: no two neighbours alike, every byte
// value present.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Around the first block of an input of unknown size (64 KiB) and across later ones.
constexpr size_t sizes[] = {0, 1, 65535, 65536, 65537, 131072, 131073, 1000003};

TEST(WholeInput, AStreamOfUnknownSizeArrivesWhole) {
  for (size_t size : sizes) {
    const std::string bytes = patterned(size);
    std::istringstream in(bytes);
    EXPECT_EQ(readWholeStream(in), bytes) << size << " bytes";
  }
}

TEST(WholeInput, AFileArrivesWhole) {
  const std::string path = testing::TempDir() + "whole-input-" + std::to_string(getpid());
  for (size_t size : sizes) {
    const std::string bytes = patterned(size);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string problem;
    std::optional<std::string> read = readWholeFile(path, problem);
    ASSERT_TRUE(read) << size << " bytes: " << problem;
    EXPECT_EQ(*read, bytes) << size << " bytes";
  }
  std::remove(path.c_str());
}

TEST(WholeInput, AFolderOrAMissingFileIsNothingWithTheReason) {
  struct Case {
    std::string path;
    std::string problem;
  } cases[] = {
      {testing::TempDir(), "Is a directory"},
      {testing::TempDir() + "no-such-file-here", "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(readWholeFile(c.path, problem)) << c.path;
    EXPECT_EQ(problem, c.problem) << c.path;
  }
}

}  // namespace
}  // namespace tarn
