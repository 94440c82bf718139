/*
 * Feeds a command's parameter from a stream, a file or a text in memory, either as raw pieces or
 * as one source-syntax value per line. Each factory sets one source, and both readers take their
 * bytes from the same window of unread input, which is refilled only once it is empty. A bad line
 * is reported and counted and reading goes on, while a failed read ends the input and leaves its
 * reason for the caller.
 */
#include "host/scripting/StreamedInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "host/codec/DescriptorText.h"
#include "host/scripting/ScriptRunner.h"
#include "host/text/TextEncoding.h"

namespace tarn {

namespace {

// Large pieces for a file; from a pipe, what has come.
constexpr size_t pieceBytes = size_t(1) << 18;
// A line longer than this does not keep its buffer for the next one.
constexpr size_t keptLineCapacity = size_t(1) << 16;

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

std::unique_ptr<StreamedInput> StreamedInput::ofStream(std::istream& in, StreamedInputNames names) {
  std::unique_ptr<StreamedInput> input(new StreamedInput(std::move(names)));
  // The process's own standard input straight from its descriptor, so that a piece comes as soon
  // as it has arrived rather than once a block is full.
  if (&in == &std::cin)
    input->descriptor_ = STDIN_FILENO;
  else
    input->stream_ = &in;
  return input;
}

std::unique_ptr<StreamedInput> StreamedInput::ofFile(const std::string& path,
                                                     StreamedInputNames names,
                                                     std::string& problem) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  // A directory opens for reading without an error, so it is turned away here rather than at the
  // first read.
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
    problem = std::strerror(descriptor < 0 ? errno : EISDIR);
    if (descriptor >= 0) close(descriptor);
    return nullptr;
  }
  std::unique_ptr<StreamedInput> input(new StreamedInput(std::move(names)));
  input->descriptor_ = descriptor;
  input->ownsDescriptor_ = true;
  return input;
}

std::unique_ptr<StreamedInput> StreamedInput::ofText(std::string text, StreamedInputNames names) {
  std::unique_ptr<StreamedInput> input(new StreamedInput(std::move(names)));
  input->text_ = std::move(text);
  // The view is taken from the member, after the move: a view of the argument could dangle.
  input->window_ = *input->text_;
  return input;
}

StreamedInput::~StreamedInput() {
  // Only a descriptor opened by ofFile is closed; standard input stays open.
  if (ownsDescriptor_) close(descriptor_);
}

bool StreamedInput::fill() {
  // A text is in the window whole from the start, so there is never more to fetch. The callback
  // runs before every read, which lets the host flush its replies before the read can block; false
  // from it ends the input.
  if (ended_ || text_ || (beforeWaiting_ && !beforeWaiting_())) {
    ended_ = true;
    return false;
  }
  buffer_.resize(pieceBytes);
  ssize_t got = 0;
  if (stream_) {
    got = stream_->rdbuf()->sgetn(buffer_.data(), std::streamsize(buffer_.size()));
  } else {
    do got = read(descriptor_, buffer_.data(), buffer_.size());
    while (got < 0 && errno == EINTR);
    // A failed read ends the input just as end of file does; only this text tells them apart.
    if (got < 0) readError_ = std::strerror(errno);
  }
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  window_ = std::string_view(buffer_.data(), size_t(got));
  return true;
}

// A piece ends where the read did, perhaps inside a line or a character, and its view holds only
// until the next fill overwrites the buffer.
std::optional<std::string_view> StreamedInput::nextText() {
  if (window_.empty() && !fill()) return std::nullopt;
  const std::string_view piece = window_;
  window_ = {};
  consumed_ += piece.size();
  return piece;
}

std::optional<StreamedValue> StreamedInput::nextValue() {
  if (line_.capacity() > keptLineCapacity) std::string().swap(line_);
  line_.clear();
  // With input "1\n22\n", the second line starts at offset 2.
  lineStart_ = consumed_;
  bool any = false, tooLong = false;
  while (window_.empty() ? fill() : true) {
    any = true;
    const size_t lineBreak = window_.find('\n');
    const size_t length = lineBreak == std::string_view::npos ? window_.size() : lineBreak;
    // Once set, this stays set, or the tail of an overlong line could be appended as if it were
    // the whole.
    tooLong = tooLong || line_.size() + length > maximumStatementLineBytes;
    if (!tooLong) line_.append(window_.substr(0, length));
    const size_t taken = length + (lineBreak != std::string_view::npos);
    window_.remove_prefix(taken);
    consumed_ += taken;
    if (lineBreak != std::string_view::npos) break;
  }
  // A last line without a line break still counts; a final line break adds no empty line.
  if (!any) return std::nullopt;
  ++lineNumber_;
  if (tooLong) {
    refuse("line " + std::to_string(lineNumber_) + " of " + names_.what + " is longer than " +
           std::to_string(maximumStatementLineBytes) + " bytes");
    // An empty value, unlike nothing, tells the caller that more lines may follow.
    return StreamedValue{};
  }
  return StreamedValue{valueOf(line_)};
}

std::optional<Descriptor> StreamedInput::valueOf(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (isBlank(line)) return std::nullopt;
  const std::string number = std::to_string(lineNumber_);
  if (std::optional<size_t> bad = findInvalidUTF8(line)) {
    // The offset counts bytes from the start of the input: a bad byte at index 3 of a line
    // starting at 2 is reported at 5.
    refuse(names_.what + " is not valid UTF-8 at line " + number + " (" +
           describeSourceAt(line, *bad) + " at offset " + std::to_string(lineStart_ + *bad) + ")");
    return std::nullopt;
  }
  std::string error;
  std::optional<Descriptor> value = parseDescriptorText(line, error);
  // The line parsed alone is line 1 of its own text.
  if (!value)
    refuse(names_.what + " is not valid source syntax: line " + number +
           error.substr(std::string_view("line 1").size()));
  return value;
}

void StreamedInput::refuse(const std::string& problem) {
  ++refused_;
  names_.err << names_.program << ": " << problem << '\n';
  names_.err.flush();
}

}  // namespace tarn
