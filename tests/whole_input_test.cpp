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
    std::optional<std::string> read = readWholeFile(path, problem, size);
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
    EXPECT_FALSE(readWholeFile(c.path, problem, 1000)) << c.path;
    EXPECT_EQ(problem, c.problem) << c.path;
  }
}

// A file of known size past the bound is refused before it is read; one without an end, such
// as /dev/zero, once a byte past the bound has come.
TEST(WholeInput, AFilePastTheBoundIsNothingWithTheReason) {
  const std::string path = testing::TempDir() + "whole-input-bound-" + std::to_string(getpid());
  const std::string bytes = patterned(100000);
  std::ofstream(path, std::ios::binary) << bytes;
  struct Case {
    std::string path;
    size_t maximum;
    std::optional<std::string> text;
    std::string problem;
  } cases[] = {
      {path, 100000, bytes, ""},
      {path, 99999, std::nullopt, "it holds more than 99999 bytes"},
      {path, 0, std::nullopt, "it holds more than 0 bytes"},
      {"/dev/zero", 65536, std::nullopt, "it holds more than 65536 bytes"},
      {"/dev/zero", 1000003, std::nullopt, "it holds more than 1000003 bytes"},
      {"/dev/null", 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string problem;
    const std::optional<std::string> read = readWholeFile(c.path, problem, c.maximum);
    EXPECT_EQ(read, c.text) << c.path << " at most " << c.maximum;
    EXPECT_EQ(problem, c.problem) << c.path << " at most " << c.maximum;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tarn
