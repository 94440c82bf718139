#include "values/Decimal.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "values/Value.h"

namespace tarn {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The JSON number grammar, except that the integer part may be left out before a fraction
// (the reader accepts "-.5").
bool isNumberText(std::string_view text) {
  size_t at = 0, size = text.size();
  if (at < size && text[at] == '-') ++at;
  size_t integerStart = at;
  while (at < size && isDigit(text[at])) ++at;
  size_t integerDigits = at - integerStart;
  if (integerDigits > 1 && text[integerStart] == '0') return false;
  size_t fractionDigits = 0;
  if (at < size && text[at] == '.') {
    size_t fractionStart = ++at;
    while (at < size && isDigit(text[at])) ++at;
    fractionDigits = at - fractionStart;
    if (fractionDigits == 0) return false;
  }
  if (integerDigits + fractionDigits == 0) return false;
  if (at < size && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < size && (text[at] == '+' || text[at] == '-')) ++at;
    size_t exponentStart = at;
    while (at < size && isDigit(text[at])) ++at;
    if (at == exponentStart) return false;
  }
  return at == size;
}

// The m with 10^(m-1) <= |value| < 10^m, saturated: enough to tell an overflow of the binary64
// range from an underflow.
int64_t leadingPowerOfTen(std::string_view text) {
  constexpr int64_t limit = int64_t(1) << 60;
  int64_t power = 0;
  bool seenPoint = false, significant = false;
  size_t at = text[0] == '-' ? 1 : 0;
  for (; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
    char c = text[at];
    if (c == '.') {
      seenPoint = true;
    } else if (!significant && c == '0') {
      if (seenPoint) --power;
    } else {
      significant = true;
      if (!seenPoint) ++power;
    }
  }
  if (!significant) return -limit;
  if (at < text.size()) {
    ++at;
    bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+') ++at;
    int64_t exponent = 0;
    // Saturated before it is multiplied: an exponent of 19 digits or more must not overflow.
    for (; at < text.size(); ++at)
      exponent = exponent >= limit / 10 ? limit : exponent * 10 + (text[at] - '0');
    power += negative ? -exponent : exponent;
  }
  return power;
}

double parseNumberText(std::string_view text) {
  double result = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  if (error == std::errc::result_out_of_range) {
    result = leadingPowerOfTen(text) > 0 ? HUGE_VAL : 0.0;
    if (text[0] == '-') result = -result;
  }
  return result;
}

}  // namespace

Decimal Decimal::fromParts(uint64_t mantissa, int16_t exponent, bool negative) noexcept {
  Decimal decimal;
  decimal.mantissa_ = mantissa;
  decimal.exponent_ = exponent;
  decimal.negative_ = negative;
  return decimal;
}

std::optional<size_t> Decimal::keptTextLength(std::string_view text) noexcept {
  if (!isNumberText(text)) return std::nullopt;
  // "-.5" is kept as "-0.5", so that the text is always valid JSON.
  size_t signLength = text[0] == '-' ? 1 : 0;
  return text.size() + (text[signLength] == '.' ? 1 : 0);
}

void Decimal::keepText(std::string_view text, char* out) noexcept {
  size_t signLength = text[0] == '-' ? 1 : 0;
  bool addZero = text[signLength] == '.';
  std::memcpy(out, text.data(), signLength);
  if (addZero) out[signLength] = '0';
  size_t rest = signLength + (addZero ? 1 : 0);
  std::memcpy(out + rest, text.data() + signLength, text.size() - signLength);
  out[rest + text.size() - signLength] = '\0';
}

std::optional<Decimal> Decimal::fromText(std::string_view text) {
  std::optional<size_t> length = keptTextLength(text);
  if (!length) return std::nullopt;
  void* memory = std::malloc(sizeof(detail::TextBlock) + *length + 1);
  if (!memory) throw std::bad_alloc();
  auto* block = new (memory) detail::TextBlock;
  keepText(text, block->chars());
  return Decimal(block, *length);
}

Decimal Decimal::notANumber() noexcept {
  Decimal decimal;
  decimal.form_ = Form::NaN;
  return decimal;
}

Decimal::Decimal(detail::TextBlock* block, uint64_t length) noexcept
    : mantissa_(length), text_(block), form_(Form::Large) {}

Decimal::Decimal(const Decimal& other) noexcept
    : mantissa_(other.mantissa_),
      text_(other.text_),
      exponent_(other.exponent_),
      negative_(other.negative_),
      form_(other.form_) {
  if (text_) text_->refs.retain();
}

Decimal& Decimal::operator=(const Decimal& other) noexcept {
  if (other.text_) other.text_->refs.retain();
  if (text_ && text_->refs.release()) std::free(text_);
  mantissa_ = other.mantissa_;
  text_ = other.text_;
  exponent_ = other.exponent_;
  negative_ = other.negative_;
  form_ = other.form_;
  return *this;
}

Decimal::~Decimal() {
  if (text_ && text_->refs.release()) std::free(text_);
}

std::string_view Decimal::text(TextBuffer& buffer) const noexcept {
  if (form_ == Form::NaN) return "NaN";
  if (form_ == Form::Large) return {text_->chars(), size_t(mantissa_)};

  char digits[20];
  int count = int(std::to_chars(digits, digits + sizeof digits, mantissa_).ptr - digits);
  char* out = buffer.data();
  if (negative_) *out++ = '-';
  int exponent = exponent_;
  // Each form reads back as the same mantissa and exponent: a point for a negative exponent
  // while the digits stay below 19, else one digit before the point and an exponent.
  if (exponent < 0 && count > -exponent) {
    int integerDigits = count + exponent;
    out = std::copy(digits, digits + integerDigits, out);
    *out++ = '.';
    out = std::copy(digits + integerDigits, digits + count, out);
  } else if (exponent < 0 && -exponent <= 18) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - count, '0');
    out = std::copy(digits, digits + count, out);
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + count, out);
    }
    *out++ = 'e';
    out = std::to_chars(out, buffer.data() + buffer.size(), exponent + count - 1).ptr;
  }
  return {buffer.data(), size_t(out - buffer.data())};
}

std::string Decimal::text() const {
  TextBuffer buffer;
  return std::string(text(buffer));
}

double Decimal::toDouble() const {
  static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (form_ == Form::NaN) return std::nan("");
  if (form_ == Form::Small && mantissa_ <= (uint64_t(1) << 53) && exponent_ >= -22 &&
      exponent_ <= 22) {
    // Both operands are exact, so one rounding gives the correctly rounded result.
    double value = double(mantissa_);
    value = exponent_ < 0 ? value / powersOfTen[-exponent_] : value * powersOfTen[exponent_];
    return negative_ ? -value : value;
  }
  TextBuffer buffer;
  return parseNumberText(text(buffer));
}

bool operator==(const Decimal& a, const Decimal& b) noexcept {
  if (a.form_ != b.form_) return false;
  switch (a.form_) {
    case Decimal::Form::Small:
      return a.mantissa_ == b.mantissa_ && a.exponent_ == b.exponent_ && a.negative_ == b.negative_;
    case Decimal::Form::Large:
      return a.mantissa_ == b.mantissa_ && std::memcmp(a.text_->chars(), b.text_->chars(), a.mantissa_) == 0;
    case Decimal::Form::NaN: break;
  }
  return true;
}

}  // namespace tarn
