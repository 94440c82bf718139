#include "host/scripting/WholeInput.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <new>

namespace tarn {
namespace {

// The first block when the size is unknown; each later block is as large as what came before.
constexpr size_t firstBlockSize = size_t(1) << 16;

// The pages of a large buffer made present in one call, rather than by one fault each as they are
// first written, which costs a process more than the copy into them; a kernel before 5.14 has no
// such call, and the pages come one by one as before.
void makePagesPresent(char* bytes, size_t size) {
  constexpr size_t worthIt = size_t(1) << 20;
  if (size < worthIt) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (uintptr_t(bytes) + page - 1) & ~(page - 1);
  const uintptr_t last = (uintptr_t(bytes) + size) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

// Reads through the stream's buffer, which hands a large block straight to read(2), and leaves
// the stream's state as it was. Nothing once a byte past `maximum` is there: the text never
// grows beyond `maximum`, so that a bound makes no larger string.
std::optional<std::string> readBlocks(std::streambuf& buffer, size_t expectedSize, size_t maximum) {
  std::string text;
  // One byte beyond the expected size meets the end at once.
  size_t block = std::max(expectedSize + 1, firstBlockSize);
  while (true) {
    const size_t start = text.size();
    block = std::min(block, maximum - start);
    if (block == 0) {
      if (buffer.sgetc() == std::streambuf::traits_type::eof()) return text;
      return std::nullopt;
    }
    text.reserve(start + block);
    makePagesPresent(text.data() + start, text.capacity() - start);
    text.resize(start + block);
    const size_t got = size_t(buffer.sgetn(text.data() + start, std::streamsize(block)));
    text.resize(start + got);
    if (got < block) return text;
    block = text.size();
  }
}

}  // namespace

std::string readWholeStream(std::istream& in, size_t expectedSize) {
  return *readBlocks(*in.rdbuf(), expectedSize, std::string().max_size());
}

size_t standardInputSize() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return size_t(status.st_size);
}

std::optional<std::string> readWholeFile(const std::string& path, std::string& problem,
                                         size_t maximumSize) {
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
  const std::string tooLarge = "it holds more than " + std::to_string(maximumSize) + " bytes";
  if (!unknown && size > maximumSize) {
    problem = tooLarge;
    return std::nullopt;
  }
  try {
    std::optional<std::string> text =
        readBlocks(*file.rdbuf(), unknown ? 0 : size_t(size), maximumSize);
    if (text) return text;
    problem = tooLarge;
  } catch (const std::bad_alloc&) {
    problem = std::strerror(ENOMEM);
  } catch (const std::ios_base::failure& failure) {
    problem = failure.code().message();
  }
  return std::nullopt;
}

}  // namespace tarn
