#include "JSON3/detail/RealText.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace tarn::detail {

namespace {

constexpr int significantDigits = 17;
constexpr uint64_t tenToThe16 = 10'000'000'000'000'000;
constexpr uint64_t tenToThe17 = 10 * tenToThe16;

// The places of the leading binary digit that the quick way takes: between them the power of
// ten that brings 17 digits before the point is 10^1 to 10^27, whose power of five fits 64 bits.
constexpr int lowestLeadingBit = -36, highestLeadingBit = 52;

constexpr std::array<uint64_t, 28> powersOfFive = [] {
  std::array<uint64_t, 28> powers{};
  uint64_t power = 1;
  for (uint64_t& entry : powers) {
    entry = power;
    power *= 5;
  }
  return powers;
}();

char* appendByLibrary(char* out, double real) noexcept {
  return std::to_chars(out, out + sizeof(Decimal::TextBuffer), real, std::chars_format::general,
                       significantDigits)
      .ptr;
}

// mantissa * 2^binaryExponent * 10^scale rounded to an integer, to nearest and ties to even;
// false when it is 10^17 or more before rounding.
bool roundedDigits(uint64_t mantissa, int binaryExponent, int scale, uint64_t& digits) noexcept {
  __extension__ using Wide = unsigned __int128;
  const Wide product = Wide(mantissa) * powersOfFive[size_t(scale)];
  const int shift = binaryExponent + scale;
  if (shift >= 0) {
    const Wide exact = product << shift;
    if (exact >= tenToThe17) return false;
    digits = uint64_t(exact);
    return true;
  }
  const Wide integer = product >> -shift;
  if (integer >= tenToThe17) return false;
  const Wide rest = product - (integer << -shift), half = Wide(1) << (-shift - 1);
  digits = uint64_t(integer) + (rest > half || (rest == half && (integer & 1)));
  return true;
}

char* appendExponent(char* out, int exponent) noexcept {
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const unsigned magnitude = unsigned(exponent < 0 ? -exponent : exponent);
  if (magnitude >= 100) *out++ = char('0' + magnitude / 100);
  *out++ = char('0' + magnitude / 10 % 10);
  *out++ = char('0' + magnitude % 10);
  return out;
}

// "%g"'s layout of 17 digits whose first stands at 10^exponent: plain from 10^-4 to below 10^17,
// else with an exponent; the fraction's trailing zeros go, and the point with them.
char* appendLaidOut(char* out, uint64_t digits, int exponent) noexcept {
  Decimal::TextBuffer buffer;
  const char* const text = buffer.data();
  Decimal::appendDigits(buffer.data(), digits);
  size_t used = significantDigits;
  while (used > 1 && text[used - 1] == '0') --used;
  if (exponent < -4 || exponent >= significantDigits) {
    *out++ = text[0];
    if (used > 1) {
      *out++ = '.';
      std::memcpy(out, text + 1, used - 1);
      out += used - 1;
    }
    return appendExponent(out, exponent);
  }
  if (exponent < 0) {
    std::memcpy(out, "0.0000", size_t(1 - exponent));
    out += 1 - exponent;
    std::memcpy(out, text, used);
    return out + used;
  }
  const size_t whole = size_t(exponent) + 1;
  std::memcpy(out, text, whole);
  out += whole;
  if (used > whole) {
    *out++ = '.';
    std::memcpy(out, text + whole, used - whole);
    out += used - whole;
  }
  return out;
}

}  // namespace

char* appendFiniteReal(char* out, double real) noexcept {
  const uint64_t bits = std::bit_cast<uint64_t>(real);
  const int biasedExponent = int(bits >> 52 & 0x7FF);
  // The real lies in [2^leadingBit, 2^(leadingBit + 1)).
  const int leadingBit = biasedExponent - 1023;
  if (biasedExponent == 0 || leadingBit < lowestLeadingBit || leadingBit > highestLeadingBit)
    return appendByLibrary(out, real);
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
  const int binaryExponent = leadingBit - 52;
  // floor(leadingBit * log10(2)): the place of the first decimal digit, or the one below it.
  int exponent = (leadingBit * 78913) >> 18;
  uint64_t digits = 0;
  if (!roundedDigits(mantissa, binaryExponent, 16 - exponent, digits)) {
    ++exponent;
    roundedDigits(mantissa, binaryExponent, 16 - exponent, digits);
  }
  if (digits == tenToThe17) {  // rounded up to the next power of ten
    digits = tenToThe16;
    ++exponent;
  }
  if (bits >> 63) *out++ = '-';
  return appendLaidOut(out, digits, exponent);
}

}  // namespace tarn::detail
