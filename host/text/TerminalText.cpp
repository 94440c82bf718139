/*
 * Filters bytes on their way to another stream buffer, replacing control characters with ? or an
 * escape. Single characters and whole blocks both go through one function, which builds the
 * filtered text and hands it on in one write. The one state kept between calls is whether a 0xC2
 * is held back until its next byte is known.
 */
#include "host/text/TerminalText.h"

#include <string>
#include <string_view>

#include "platform/SystemLog.h"

namespace tarn {

namespace {

constexpr unsigned char utf8C1Lead = 0xC2;

bool isC1Trail(unsigned char c) { return (c & 0xE0) == 0x80; }

bool isShown(unsigned char c, ControlFilter::Form form) {
  if (c == '\n') return true;
  if (c == '\t') return form == ControlFilter::Form::questionMarks;
  return c >= 0x20 && c != 0x7F;
}

}  // namespace

// A held 0xC2 is still written here, so the target must outlive the filter.
ControlFilter::~ControlFilter() { sync(); }

bool ControlFilter::pass(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 8);
  auto inert = [&](std::string_view control) {
    if (form_ == Form::questionMarks)
      out += '?';
    else
      appendEscapedControls(out, control, true);
  };
  for (size_t at = 0; at < length; ++at) {
    const unsigned char c = text[at];
    // C2 9B is one control and becomes one ?, while in C2 A9 the held lead is written first and A9
    // follows through the tests below.
    if (pendingLead_) {
      pendingLead_ = false;
      if (isC1Trail(c)) {
        const char pair[] = {char(utf8C1Lead), char(c)};
        inert(std::string_view(pair, 2));
        continue;
      }
      out += char(utf8C1Lead);
    }
    if (c == utf8C1Lead) {
      pendingLead_ = true;
    } else if (isShown(c, form_) || c >= 0x80) {
      out += char(c);
    } else {
      inert(std::string_view(text + at, 1));
    }
  }
  return target_->sputn(out.data(), std::streamsize(out.size())) == std::streamsize(out.size());
}

ControlFilter::int_type ControlFilter::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return pass(&byte, 1) ? c : traits_type::eof();
}

std::streamsize ControlFilter::xsputn(const char* text, std::streamsize length) {
  return pass(text, size_t(length)) ? length : 0;
}

int ControlFilter::sync() {
  // A 0xC2 left at the end is no C1 control: it goes as it came.
  if (pendingLead_) {
    pendingLead_ = false;
    const char lead = char(utf8C1Lead);
    if (target_->sputn(&lead, 1) != 1) return -1;
  }
  return target_->pubsync();
}

}  // namespace tarn
