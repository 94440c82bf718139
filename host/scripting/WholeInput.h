#pragma once
// A whole input read at once: in large blocks straight into the one string that keeps it, never
// a character at a time. A regular file (standard input redirected from one included) is read
// into a string of its size in one go.
//
//   std::string text = readWholeStream(std::cin, standardInputSize());   // mailer send - < to.txt
//   std::optional<std::string> script = readWholeFile("convert.applescript", problem, 1 << 20);

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace tarn {

// What is left in the stream, up to its end; `expectedSize`, when known, lets it come in one
// block.
std::string readWholeStream(std::istream& in, size_t expectedSize = 0);

// The size of standard input when it is a regular file; 0 when it is not known.
size_t standardInputSize();

// The whole file, or nothing with `problem` saying why: a folder is not a file, and a file of
// more than `maximumSize` bytes (a device such as /dev/zero has no end), or one that memory
// cannot hold, is refused once that is known, without reading further.
std::optional<std::string> readWholeFile(const std::string& path, std::string& problem,
                                         size_t maximumSize);

}  // namespace tarn
