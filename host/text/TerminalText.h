#pragma once
// Text on its way to a person: a stream buffer that hands what is written on to another, with
// the control characters that could act on a terminal (ESC and its sequences, CR, backspace, the
// C1 controls, ...) made inert, and every other byte as it was.
//
//   ControlFilter reasons(std::cerr.rdbuf(), ControlFilter::Form::escaped);
//   std::cerr.rdbuf(&reasons);   // "Illegal start of token [\x1B]", one line still
//   ControlFilter shown(std::cout.rdbuf(), ControlFilter::Form::questionMarks);
//   if (isatty(STDOUT_FILENO)) std::cout.rdbuf(&shown);   // "{"?[31m"}", as ls shows a name

#include <streambuf>

namespace tarn {

class ControlFilter : public std::streambuf {
 public:
  enum class Form {
    escaped,        // as a log line writes them (\r, \t, \x1B), but line breaks and backslashes
    questionMarks,  // each as ?, but tabs and line breaks
  };

  ControlFilter(std::streambuf* target, Form form) : target_(target), form_(form) {}
  ~ControlFilter() override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize length) override;
  int sync() override;

 private:
  // Hands the bytes on, with those that would act made inert; false when the target fails.
  bool pass(const char* text, size_t length);

  std::streambuf* target_;
  Form form_;
  bool pendingLead_ = false;  // the last byte was 0xC2, which may begin a C1 control
};

}  // namespace tarn
