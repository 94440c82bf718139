#pragma once
// The printing half of the text form (see DescriptorText.h): one line of AppleScript source for
// a descriptor, printed as its nodes arrive, into a text or straight into a stream.
//
//   descriptorText(Descriptor::list({Descriptor::integer(1), *Descriptor::text("x")}));
//   // {1, "x"}
//
//   DescriptorTextPrinter printer(std::cout, DescriptorTextPrinter::TopText::raw);
//   ValueCodec().pack(document, printer);   // the reply, without a descriptor tree
//   printer.finish();

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

#include "host/codec/Descriptor.h"
#include "host/codec/DescriptorSink.h"
#include "host/text/TextEncoding.h"

namespace tarn {

// One line of source text for the descriptor.
std::string descriptorText(const Descriptor& descriptor);

class DescriptorTextPrinter final : public DescriptorSink {
 public:
  // How text outside any list or record is printed: in source form, or as the raw text itself
  // (a text reply, as the command line prints it).
  enum class TopText { source, raw };

  // Onto the end of the text.
  explicit DescriptorTextPrinter(std::string& text);
  // Into the stream, through a buffer that stays small however long the text.
  DescriptorTextPrinter(std::ostream& out, TopText topText);
  // The same through `block`, a buffer that the caller keeps from one reply to the next, so
  // that many short replies (served statements, JSON lines) make and fill it once.
  DescriptorTextPrinter(std::ostream& out, TopText topText, std::string& block);
  DescriptorTextPrinter(const DescriptorTextPrinter&) = delete;
  DescriptorTextPrinter& operator=(const DescriptorTextPrinter&) = delete;

  // Ends the text, or writes what is left into the stream.
  void finish();

  // The calls a large reply makes most are inline, for a caller that knows it prints.
  void openList() override { open(); }
  void closeList() override { close(); }
  void openRecord() override { open(); }
  void closeRecord() override { close(); }
  void keywordField(FourCharCode keyword) override;
  void userField(std::string_view label) override;
  void text(std::string_view utf8) override;
  void textUnits(std::u16string_view units) override;
  void integer(int64_t value) override;
  void real(double value) override;
  // A real read from the decimal text mantissa × 10^exponent, whose digits are its shortest when
  // there are at most 15 of them and the real is normal: printed without a search for them.
  void realOfDecimal(double value, uint64_t mantissa, int exponent);
  void boolean(bool value) override;
  void type(FourCharCode code) override;
  void null() override;
  void date(std::string_view text) override;

 private:
  void open() {
    beginValue();
    put('{');
    ++depth_;
    first_ = true;
  }
  // The list or record closed was a value of the one around it, so that one is not empty.
  void close() {
    put('}');
    --depth_;
    first_ = false;
  }
  // Before a value: the separator from the one before, unless it is a field's value.
  void beginValue() {
    if (afterKey_)
      afterKey_ = false;
    else
      separate();
  }
  void separate() {
    if (!first_) put(", ");
    first_ = false;
  }
  // beginValue with room for `bytes` of the value after it, in one look at the room left; gives
  // where the value goes.
  char* beginValueWithRoom(size_t bytes) {
    char* at = room(bytes + 2);
    if (afterKey_) {
      afterKey_ = false;
      return at;
    }
    if (!first_) at = std::copy_n(", ", 2, at);
    first_ = false;
    return at;
  }
  // Room for `bytes` more, from where the next byte goes.
  char* room(size_t bytes) {
    if (size_t(limit_ - next_) < bytes) [[unlikely]]
      makeRoom(bytes);
    return next_;
  }
  void makeRoom(size_t bytes);
  void wrote(char* end) { next_ = end; }
  void put(std::string_view text) {
    if (text.size() <= 16) {
      putShort(text);
      return;
    }
    std::memcpy(room(text.size()), text.data(), text.size());
    next_ += text.size();
  }
  // A label or a short text, by loads and stores that may overlap rather than a call.
  void putShort(std::string_view text) {
    storeShortText(room(16), text.size(), shortTextWords(text));
    next_ += text.size();
  }
  void put(char c) {
    *room(1) = c;
    ++next_;
  }
  void printDelimited(std::string_view text, char delimiter);
  void printLabel(std::string_view label);
  void printHex(uint64_t value, int digits);
  void printCode(FourCharCode code);
  void printFinite(double value);  // the raw form when it is not finite
  void printReal(double value);
  // The digits of mantissa × 10^exponent (mantissa above 0), the shortest of the value.
  void printMantissa(double value, uint64_t mantissa, int exponent);
  // The same without trailing zeros in the significand.
  void printDigits(double value, uint64_t significand, int exponent);
  void printData(std::string_view type, std::u16string_view units, double real);

  std::string ownBuffer_;
  std::string& text_;     // the caller's text, or the block of a stream
  std::ostream* stream_;  // where the buffer goes when full, when printing into a stream
  char* next_;            // where the next byte goes, in text_
  char* limit_;           // the end of text_
  TopText topText_;
  size_t depth_ = 0;       // lists and records open
  bool first_ = true;      // nothing printed yet in the innermost open list or record
  bool afterKey_ = false;  // a field's key printed, its value next
  // The labels last found bare, by their words: the labels of many records are the same few.
  struct BareLabel {
    ShortTextWords words;
    size_t size;  // 0: none
  };
  std::array<BareLabel, 32> bareLabels_{};
};

}  // namespace tarn
