// ParseReal and ParseInteger. (The text forms are in number_text.cpp.)
#include <locale.h>  // newlocale
#include <stdlib.h>  // strtold_l

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/number/exceptions.h"
#include "app/number/number_text.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

// 10^0 .. 10^27 are exact in extended.
constexpr int kLargestExactPower = 27;
constexpr Extended kPowersOfTen[kLargestExactPower + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
    1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// Up to 19 digits always fit the 64-bit significand exactly.
constexpr int kExactDigits = 19;

// Decimal magnitudes beyond which the result is certainly out of range:
// 10^4933 is above the largest extended (1.19E4932) and 10^-4952 below half
// the smallest subnormal (3.65E-4951).
constexpr std::int64_t kOverflowMagnitude = 4933;
constexpr std::int64_t kUnderflowMagnitude = -4952;

// Exponent digits are read until the exponent reaches this value.
constexpr std::int64_t kExponentStop = 500;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The mantissa digits: the integer digits, then the fraction digits, seen as
// one run with the decimal point after the integer digits.
struct Mantissa {
  std::string_view integer;
  std::string_view fraction;

  [[nodiscard]] std::size_t size() const { return integer.size() + fraction.size(); }
  [[nodiscard]] char at(std::size_t i) const { return i < integer.size() ? integer[i] : fraction[i - integer.size()]; }
};

// The "C" locale, so that the process's locale cannot change how the exact
// conversion reads its (point-free) text.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Correctly rounded significant digits * 10^exponent; infinity when too large.
Extended convertExactly(const Mantissa& mantissa, std::size_t first, std::size_t last, std::int64_t exponent) {
  std::string normalised;
  normalised.reserve(last - first + 24);
  for (std::size_t i = first; i <= last; ++i) normalised.push_back(mantissa.at(i));
  normalised.push_back('e');
  normalised += std::to_string(exponent);
  const locale_t locale = cLocale();
  // Without a locale object the plain call reads the same text: it has no point.
  return locale != locale_t{} ? strtold_l(normalised.c_str(), nullptr, locale)
                              : std::strtold(normalised.c_str(), nullptr);
}

// The first significant digits as an integer, gathered while the text is read:
// the value is digits * 10^scale exactly while no non-zero digit was left out.
class DigitGatherer {
 public:
  void addInteger(char c) {
    const int digit = c - '0';
    if (m_taken < kExactDigits) {
      take(digit);
    } else {
      ++m_scale;
      m_exact = m_exact && digit == 0;
    }
  }
  void addFraction(char c) {
    const int digit = c - '0';
    if (m_taken < kExactDigits) {
      take(digit);
      --m_scale;
    } else {
      m_exact = m_exact && digit == 0;
    }
  }
  [[nodiscard]] std::uint64_t digits() const { return m_digits; }
  [[nodiscard]] std::int64_t scale() const { return m_scale; }
  [[nodiscard]] bool exact() const { return m_exact; }

 private:
  void take(int digit) {
    if (m_taken == 0 && digit == 0) return;  // leading zero
    m_digits = m_digits * 10 + static_cast<std::uint64_t>(digit);
    ++m_taken;
  }

  std::uint64_t m_digits = 0;
  int m_taken = 0;
  std::int64_t m_scale = 0;
  bool m_exact = true;
};

// The value of the mantissa * 10^exponent, nearest extended, through the exact
// conversion; false when too large.
bool valueOfLongText(const Mantissa& mantissa, std::int64_t exponent, Extended& magnitude) {
  const std::size_t size = mantissa.size();
  std::size_t first = 0;
  while (first < size && mantissa.at(first) == '0') ++first;
  if (first == size) {
    magnitude = 0;
    return true;
  }
  std::size_t last = size - 1;
  while (mantissa.at(last) == '0') --last;
  const auto count = static_cast<std::int64_t>(last - first + 1);
  // significant digits * 10^scale
  const std::int64_t scale =
      exponent + static_cast<std::int64_t>(mantissa.integer.size()) - 1 - static_cast<std::int64_t>(last);
  if (count - 1 + scale >= kOverflowMagnitude) return false;
  if (count + scale <= kUnderflowMagnitude) {
    magnitude = 0;
    return true;
  }
  magnitude = convertExactly(mantissa, first, last, scale);
  return !std::isinf(magnitude);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool TryParseReal(std::string_view text, char separator, Extended& result) {
  std::size_t pos = 0;
  const std::size_t end = text.size();
  while (pos < end && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';

  DigitGatherer gathered;
  const std::size_t integerStart = pos;
  while (pos < end && isDigit(text[pos])) gathered.addInteger(text[pos++]);
  Mantissa mantissa{text.substr(integerStart, pos - integerStart), {}};
  bool hasSeparator = false;
  if (pos < end && text[pos] == separator) {
    hasSeparator = true;
    const std::size_t fractionStart = ++pos;
    while (pos < end && isDigit(text[pos])) gathered.addFraction(text[pos++]);
    mantissa.fraction = text.substr(fractionStart, pos - fractionStart);
  }
  if (mantissa.size() == 0 && !hasSeparator) return false;

  std::int64_t exponent = 0;
  if (pos < end && (text[pos] == 'E' || text[pos] == 'e')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) negativeExponent = text[pos++] == '-';
    // Reading stops as soon as the exponent reaches 500; a digit after that is
    // left over and fails the text like any other character (so 1E-5000 fails,
    // 1E-4999 gives 0). The exponent therefore never exceeds 4999.
    while (pos < end && isDigit(text[pos]) && exponent < kExponentStop) {
      exponent = exponent * 10 + (text[pos++] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  while (pos < end && text[pos] == ' ') ++pos;
  if (pos != end) return false;

  Extended magnitude = 0;
  const std::int64_t scale = gathered.scale() + exponent;
  if (gathered.digits() == 0) {
    magnitude = 0;
  } else if (gathered.exact() && scale >= -kLargestExactPower && scale <= kLargestExactPower) {
    // Both operands exact: one operation, rounded once to the nearest.
    const auto digits = static_cast<Extended>(gathered.digits());
    magnitude = scale >= 0 ? digits * kPowersOfTen[scale] : digits / kPowersOfTen[-scale];
  } else if (!valueOfLongText(mantissa, exponent, magnitude)) {
    return false;
  }
  result = negative ? -magnitude : magnitude;
  return true;
}

Extended ParseReal(std::string_view text) { return ParseReal(text, platform::decimalSeparator()); }

Extended ParseReal(std::string_view text, char separator) {
  Extended result = 0;
  if (!TryParseReal(text, separator, result)) throw EConvertError::invalidFloat(text);
  return result;
}

bool TryParseInteger(std::string_view text, std::int32_t& result) {
  std::size_t pos = 0;
  const std::size_t end = text.size();
  while (pos < end && text[pos] == ' ') ++pos;
  if (pos < end && text[pos] == '$') {
    // Up to 32 bits, taken as the bit pattern: "$FFFFFFFF" is -1.
    if (++pos == end) return false;
    std::uint32_t value = 0;
    for (; pos < end; ++pos) {
      const int digit = hexValue(text[pos]);
      if (digit < 0 || (value >> 28) != 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    result = static_cast<std::int32_t>(value);
    return true;
  }
  bool negative = false;
  if (pos < end && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == end) return false;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  std::uint64_t value = 0;
  for (; pos < end; ++pos) {
    if (!isDigit(text[pos])) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    if (value > limit) return false;
  }
  result = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value));
  return true;
}

std::int32_t ParseInteger(std::string_view text) {
  std::int32_t result = 0;
  if (!TryParseInteger(text, result)) throw EConvertError::invalidInteger(text);
  return result;
}

}  // namespace tavelo
