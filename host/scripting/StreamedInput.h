#pragma once
// The direct parameter of a command line's command as it arrives, for a command given its
// argument of the role streamsElements (tarn read --lines): the text of a FILE or of standard
// input in pieces as they come, or the values of the argument's lines (or standard input's) in
// source syntax, one a line. Before it waits for more it lets the replies written so far go, so
// that each is out as soon as it is made, and it ends early once they can go nowhere.
//
//   std::string problem;
//   std::unique_ptr<StreamedInput> input = StreamedInput::ofFile("app.log", names, problem);
//   input->setBeforeWaiting([&] { return bool(std::cout.flush()); });
//   while (std::optional<std::string_view> piece = input->nextText()) reader.read(*piece);
//
// A line that is not a value in source syntax is refused with one line on `err` that names its
// line ("tarn: standard input is not valid source syntax: line 3, column 4: expected ...") and
// gives no value; the others still come.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/scripting/ScriptCommand.h"

namespace tarn {

// How refusals name the input: "tarn: standard input ...".
struct StreamedInputNames {
  std::string_view program;
  std::string what;
  std::ostream& err;
};

class StreamedInput final : public StreamedParameter {
 public:
  // Standard input: the process's own is read as its pieces arrive, any other stream in blocks.
  static std::unique_ptr<StreamedInput> ofStream(std::istream& in, StreamedInputNames names);
  // The file, or nothing with `problem` saying why it cannot be read.
  static std::unique_ptr<StreamedInput> ofFile(const std::string& path, StreamedInputNames names,
                                               std::string& problem);
  // The text of an argument.
  static std::unique_ptr<StreamedInput> ofText(std::string text, StreamedInputNames names);
  ~StreamedInput() override;

  std::optional<std::string_view> nextText() override;
  std::optional<StreamedValue> nextValue() override;

  // Called before each wait for more input; false ends the input there.
  void setBeforeWaiting(std::function<bool()> beforeWaiting) {
    beforeWaiting_ = std::move(beforeWaiting);
  }
  size_t refusedCount() const { return refused_; }
  // How refusals name the input: "standard input", "the file app.log", "VALUE".
  const std::string& what() const { return names_.what; }
  // Why the input could not be read to its end; empty when it could.
  const std::string& readError() const { return readError_; }

 private:
  explicit StreamedInput(StreamedInputNames names) : names_(std::move(names)) {}
  // The next bytes into `window_`; false at the end.
  bool fill();
  std::optional<Descriptor> valueOf(std::string_view line);
  void refuse(const std::string& problem);

  StreamedInputNames names_;
  int descriptor_ = -1;
  bool ownsDescriptor_ = false;
  std::istream* stream_ = nullptr;
  std::optional<std::string> text_;
  std::string buffer_;
  std::string_view window_;  // what `buffer_` or `text_` holds that is not given yet
  bool ended_ = false;
  std::function<bool()> beforeWaiting_;
  std::string line_;  // of nextValue
  size_t lineNumber_ = 0;
  size_t lineStart_ = 0;  // the line's offset in the input
  size_t consumed_ = 0;   // bytes given so far
  size_t refused_ = 0;
  std::string readError_;
};

}  // namespace tarn
