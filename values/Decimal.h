#pragma once
// An exact base-10 number: what the reader makes for a JSON number with a fraction or an
// exponent, or with 19 digits or more. No digit is ever lost.
//
//   Decimal d = Decimal::fromParts(150, -2, false);   // 1.50
//   Decimal::TextBuffer buffer;
//   d.text(buffer);                                   // "1.50"
//   Decimal::fromText("-12345678901234567890.5")->text();  // every digit kept
//
// A Decimal is either small (an unsigned 64-bit mantissa, a signed 16-bit power-of-ten exponent
// and a sign, held inline) or large (the number's own JSON text, shared and immutable), or the
// one not-a-number value.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

namespace detail {
struct TextBlock;
}

class Decimal {
 public:
  // Room for the text of any small Decimal.
  using TextBuffer = std::array<char, 48>;

  static Decimal fromParts(uint64_t mantissa, int16_t exponent, bool negative) noexcept {
    Decimal decimal;
    decimal.mantissa_ = mantissa;
    decimal.exponent_ = exponent;
    decimal.negative_ = negative;
    return decimal;
  }
  // The text must be a JSON number (sign, digits, point and exponent as JSON allows them).
  static std::optional<Decimal> fromText(std::string_view text);
  static Decimal notANumber() noexcept;

  Decimal(const Decimal& other) noexcept;
  Decimal& operator=(const Decimal& other) noexcept;
  ~Decimal() {
    if (text_) releaseText();
  }

  bool isNaN() const noexcept { return form_ == Form::NaN; }
  bool isSmall() const noexcept { return form_ == Form::Small; }
  // The parts of a small Decimal.
  uint64_t mantissa() const noexcept { return mantissa_; }
  int16_t exponent() const noexcept { return exponent_; }
  bool negative() const noexcept { return negative_; }

  // A JSON number of the same value that reads back as the same Decimal. The view points into
  // the buffer or into the Decimal itself. NaN has no JSON text and gives "NaN".
  std::string_view text(TextBuffer& buffer) const noexcept;
  std::string text() const;
  // A small Decimal's text as text() gives it, written from `to` on; gives its end. Up to the
  // size of a TextBuffer from `to` on may be written over.
  char* appendSmallText(char* to) const noexcept;
  // The decimal digits of an unsigned integer, without leading zeros, written from `to` on;
  // gives their end; nothing past it is written (at most 20 bytes).
  static char* appendDigits(char* to, uint64_t value) noexcept;
  // The nearest binary64 value (correctly rounded; infinities beyond its range).
  double toDouble() const;
  // The value as a signed 64-bit integer when its text is a plain integer (no point, no
  // exponent: only a large Decimal's can be) and fits; nothing otherwise. A 19-digit id keeps
  // every digit so, where 1e0 or -0.0e1 stay reals.
  std::optional<int64_t> integerValue() const noexcept;

  // Same representation: 1.5 and 1.50 are different Decimals, as they write different text.
  friend bool operator==(const Decimal& a, const Decimal& b) noexcept;

 private:
  friend class Value;
  friend class ValueArena;
  enum class Form : uint8_t { Small, Large, NaN };

  // The length of the text that a large Decimal keeps for a JSON number's text; nothing when the
  // text is no number. keepText writes that text and a NUL.
  static std::optional<size_t> keptTextLength(std::string_view text) noexcept;
  static void keepText(std::string_view text, char* out) noexcept;

  Decimal() noexcept = default;
  void releaseText() noexcept;
  Decimal(detail::TextBlock* block, uint64_t length) noexcept;

  uint64_t mantissa_ = 0;  // small: the mantissa; large: the text's length
  detail::TextBlock* text_ = nullptr;
  int16_t exponent_ = 0;
  bool negative_ = false;
  Form form_ = Form::Small;
};

}  // namespace tarn
