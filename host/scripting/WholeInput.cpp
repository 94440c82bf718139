#include "host/scripting/WholeInput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>

namespace tarn {
namespace {

// The first block when the size is unknown; each later block is as large as what came before.
constexpr size_t firstBlockSize = size_t(1) << 16;

// Reads through the stream's buffer, which hands a large block straight to read(2), and leaves
// the stream's state as it was.
std::string readBlocks(std::streambuf& buffer, size_t expectedSize) {
  std::string text;
  // One byte beyond the expected size meets the end at once.
  size_t block = std::max(expectedSize + 1, firstBlockSize);
  while (true) {
    const size_t start = text.size();
    text.resize(start + block);
    const size_t got = size_t(buffer.sgetn(text.data() + start, std::streamsize(block)));
    text.resize(start + got);
    if (got < block) return text;
    block = text.size();
  }
}

}  // namespace

std::string readWholeStream(std::istream& in, size_t expectedSize) {
  return readBlocks(*in.rdbuf(), expectedSize);
}

size_t standardInputSize() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return size_t(status.st_size);
}

std::optional<std::string> readWholeFile(const std::string& path, std::string& problem) {
  std::error_code unknown;
  if (std::filesystem::is_directory(path, unknown)) {
    problem = std::strerror(EISDIR);
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  const uintmax_t size = std::filesystem::file_size(path, unknown);
  return readBlocks(*file.rdbuf(), unknown ? 0 : size_t(size));
}

}  // namespace tarn
