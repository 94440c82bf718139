#include "values/Decimal.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fast_float/fast_float.h>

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

void Decimal::releaseText() noexcept {
  if (text_->refs.release()) std::free(text_);
}

std::string_view Decimal::text(TextBuffer& buffer) const noexcept {
  if (form_ == Form::NaN) return "NaN";
  if (form_ == Form::Large) return {text_->chars(), size_t(mantissa_)};
  return {buffer.data(), size_t(appendSmallText(buffer.data()) - buffer.data())};
}

// The digits go one place further on, and those before the point move back one byte at a time:
// single bytes read back at once from the wider stores of the digits come straight from those
// stores, where a wider copy across them would wait until they are written.
char* Decimal::appendSmallText(char* to) const noexcept {
  if (negative_) *to++ = '-';
  int exponent = exponent_;
  char* end = appendDigits(to + 1, mantissa_);
  int count = int(end - to - 1);
  // Most numbers have up to three digits before the point: those move inline, where the compiler
  // would make the loop a call of memmove.
  auto movePointIn = [to](int leading) {
    to[0] = to[1];
    if (leading > 1) to[1] = to[2];
    if (leading > 2) to[2] = to[3];
    for (int at = 3; at < leading; ++at) to[at] = to[at + 1];
    to[leading] = '.';
  };
  // Each form reads back as the same mantissa and exponent: a point for a negative exponent
  // while the digits stay below 19, else one digit before the point and an exponent.
  if (exponent < 0 && count > -exponent) {
    movePointIn(count + exponent);
    return end;
  }
  if (exponent < 0 && -exponent <= 18) {
    std::memcpy(to, "0.000000000000000000", 20);
    return appendDigits(to + 2 + (-exponent - count), mantissa_);
  }
  if (count > 1) {
    movePointIn(1);
  } else {
    to[0] = to[1];
    end = to + 1;
  }
  *end++ = 'e';
  // The exponent has six characters at most.
  return std::to_chars(end, end + 6, exponent + count - 1).ptr;
}

namespace {

// Two digits at a time from a table, in 32-bit arithmetic: the divisions that split a number into
// pairs are independent of one another, and each pair is one load.
constexpr char digitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546"
    "4748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293"
    "949596979899";

[[gnu::always_inline]] inline char* appendPair(char* to, uint32_t value) noexcept {
  std::memcpy(to, digitPairs + 2 * value, 2);
  return to + 2;
}

// A value below 10^4 as four digits, or below 10^8 as eight, leading zeros included.
[[gnu::always_inline]] inline char* appendFourDigits(char* to, uint32_t value) noexcept {
  uint32_t high = value / 100;
  return appendPair(appendPair(to, high), value - 100 * high);
}
[[gnu::always_inline]] inline char* appendEightDigits(char* to, uint32_t value) noexcept {
  uint32_t high = value / 10000;
  return appendFourDigits(appendFourDigits(to, high), value - 10000 * high);
}

// A value below 10^2, 10^4 or 10^8 without its leading zeros.
[[gnu::always_inline]] inline char* appendUpToTwoDigits(char* to, uint32_t value) noexcept {
  if (value >= 10) return appendPair(to, value);
  *to = char('0' + value);
  return to + 1;
}
[[gnu::always_inline]] inline char* appendUpToFourDigits(char* to, uint32_t value) noexcept {
  if (value < 100) return appendUpToTwoDigits(to, value);
  uint32_t high = value / 100;
  return appendPair(appendUpToTwoDigits(to, high), value - 100 * high);
}
[[gnu::always_inline]] inline char* appendLeadingDigits(char* to, uint32_t value) noexcept {
  if (value < 10000) return appendUpToFourDigits(to, value);
  uint32_t high = value / 10000;
  return appendFourDigits(appendUpToFourDigits(to, high), value - 10000 * high);
}

}  // namespace

char* Decimal::appendDigits(char* to, uint64_t value) noexcept {
  constexpr uint64_t tenToThe8 = 100000000, tenToThe16 = tenToThe8 * tenToThe8;
  if (value < tenToThe8) return appendLeadingDigits(to, uint32_t(value));
  uint64_t high = value / tenToThe8;
  uint32_t low = uint32_t(value - high * tenToThe8);
  if (value < tenToThe16) {
    to = appendLeadingDigits(to, uint32_t(high));
  } else {
    to = appendLeadingDigits(to, uint32_t(high / tenToThe8));
    to = appendEightDigits(to, uint32_t(high % tenToThe8));
  }
  return appendEightDigits(to, low);
}

std::string Decimal::text() const {
  TextBuffer buffer;
  return std::string(text(buffer));
}

std::optional<int64_t> Decimal::integerValue() const noexcept {
  // A small Decimal always writes a point or an exponent ("1e0" for 1 with exponent 0): it was
  // read from a number with a fraction or an exponent, which is a real whatever its value.
  if (form_ != Form::Large) return std::nullopt;
  TextBuffer unused;
  const std::string_view kept = text(unused);
  if (kept.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  int64_t integer = 0;
  const auto [end, error] = std::from_chars(kept.data(), kept.data() + kept.size(), integer);
  if (error != std::errc() || end != kept.data() + kept.size()) return std::nullopt;
  return integer;
}

double Decimal::toDouble() const {
  static constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (form_ == Form::NaN) return std::nan("");
  if (form_ == Form::Small) {
    if (mantissa_ <= (uint64_t(1) << 53) && exponent_ >= -22 && exponent_ <= 22) {
      // Both operands are exact, so one rounding gives the correctly rounded result.
      double value = double(mantissa_);
      value = exponent_ < 0 ? value / powersOfTen[-exponent_] : value * powersOfTen[exponent_];
      return negative_ ? -value : value;
    }
    // The mantissa is exact, so the product of 128-bit approximations of the power of ten
    // (Eisel-Lemire) is correctly rounded whenever it says so; then no text is needed.
    using Binary64 = fast_float::binary_format<double>;
    fast_float::adjusted_mantissa binary =
        fast_float::compute_float<Binary64>(exponent_, mantissa_);
    if (binary.power2 >= 0) {
      double value;
      fast_float::to_float(negative_, binary, value);
      return value;
    }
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
      return a.mantissa_ == b.mantissa_ &&
             std::memcmp(a.text_->chars(), b.text_->chars(), a.mantissa_) == 0;
    case Decimal::Form::NaN: break;
  }
  return true;
}

}  // namespace tarn
