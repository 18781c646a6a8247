#include "app/number/exact_amount.h"

#include <array>
#include <cmath>

#include "app/number/big_unsigned.h"
#include "app/number/checked_arith.h"
#include "app/number/decimal_digits.h"
#include "app/number/exceptions.h"
#include "app/number/number_text.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

using detail::BigUnsigned;
using detail::UInt128;

// Twelve digits give back the rates people write; any six-byte value (40
// significant bits) comes back from 14.
constexpr int kRateDigits = 14;
// Results with more integer digits are written in the exponent layout.
constexpr int kFixedIntegerDigits = 18;
// Amount texts with more significant digits than this are converted through
// extended arithmetic (the exact numbers would outgrow BigUnsigned).
constexpr int kMaxExactAmountDigits = 3000;

constexpr std::array<std::uint64_t, 20> kPowers = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t value = 1;
  for (auto& power : powers) {
    power = value;
    value *= 10;
  }
  return powers;
}();

int digitCount(std::uint64_t value) {
  int count = 1;
  while (count < 20 && value >= kPowers[static_cast<std::size_t>(count)]) ++count;
  return count;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The significant digits of a text ParseReal accepted: the value is
// digits * 10^scale, with no leading or trailing zero in digits.
struct AmountDigits {
  std::string_view integer;   // the digits before the separator
  std::string_view fraction;  // the digits after it
  std::size_t first = 0;      // first non-zero digit, in integer then fraction
  std::size_t count = 0;      // 0 for the value zero
  std::int64_t scale = 0;
  bool negative = false;

  [[nodiscard]] char at(std::size_t i) const { return i < integer.size() ? integer[i] : fraction[i - integer.size()]; }
};

// Reads the parts again; the grammar is ParseReal's and the text passed it.
AmountDigits amountDigits(std::string_view text, char separator) {
  AmountDigits result;
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) result.negative = text[pos++] == '-';
  const std::size_t integerStart = pos;
  while (pos < text.size() && isDigit(text[pos])) ++pos;
  result.integer = text.substr(integerStart, pos - integerStart);
  if (pos < text.size() && text[pos] == separator) {
    const std::size_t fractionStart = ++pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    result.fraction = text.substr(fractionStart, pos - fractionStart);
  }
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
    ++pos;
    bool negativeExponent = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negativeExponent = text[pos++] == '-';
    while (pos < text.size() && isDigit(text[pos]) && exponent < 500) exponent = exponent * 10 + (text[pos++] - '0');
    if (negativeExponent) exponent = -exponent;
  }
  const std::size_t size = result.integer.size() + result.fraction.size();
  std::size_t first = 0;
  while (first < size && result.at(first) == '0') ++first;
  if (first == size) return result;  // zero
  std::size_t last = size - 1;
  while (result.at(last) == '0') --last;
  result.first = first;
  result.count = last - first + 1;
  result.scale = exponent + static_cast<std::int64_t>(result.integer.size()) - 1 - static_cast<std::int64_t>(last);
  return result;
}

// The amount's significant digits as one integer.
BigUnsigned amountInteger(const AmountDigits& amount) {
  BigUnsigned value(0);
  std::uint64_t chunk = 0;
  int chunkDigits = 0;
  for (std::size_t i = amount.first; i < amount.first + amount.count; ++i) {
    chunk = chunk * 10 + static_cast<std::uint64_t>(amount.at(i) - '0');
    if (++chunkDigits == 19) {
      value.multiply(kPowers[19]);
      value.add(chunk);
      chunk = 0;
      chunkDigits = 0;
    }
  }
  if (chunkDigits > 0) {
    value.multiply(kPowers[static_cast<std::size_t>(chunkDigits)]);
    value.add(chunk);
  }
  return value;
}

void multiplyByPowerOfTen(BigUnsigned& value, std::int64_t exponent) {
  value.multiplyByPowerOfFive(static_cast<int>(exponent));
  value.shiftLeft(static_cast<int>(exponent));
}

// value * 10^exponent in 128 bits; false when it does not fit.
bool timesPowerOfTen(UInt128 value, std::int64_t exponent, UInt128& result) {
  for (; exponent > 0; exponent -= 19) {
    const std::uint64_t factor = kPowers[static_cast<std::size_t>(std::min<std::int64_t>(exponent, 19))];
    if (__builtin_mul_overflow(value, UInt128{factor}, &value)) return false;
  }
  result = value;
  return true;
}

// floor(numerator / denominator) + 1 when the remainder is at least half the
// denominator: the quotient rounded half away from zero (magnitudes).
// The quotient is known to be below 2^110.
UInt128 roundedQuotient(const AmountDigits& amount, std::uint64_t numeratorDigits, std::uint64_t denominatorDigits,
                        std::int64_t power) {
  // numerator = amount digits * numeratorDigits * 10^power (power >= 0), over
  // denominator = denominatorDigits * 10^-power (power < 0).
  if (amount.count <= 19) {
    std::uint64_t digits = 0;
    for (std::size_t i = amount.first; i < amount.first + amount.count; ++i) {
      digits = digits * 10 + static_cast<std::uint64_t>(amount.at(i) - '0');
    }
    UInt128 numerator = 0;
    UInt128 denominator = 0;
    if (!__builtin_mul_overflow(UInt128{digits}, UInt128{numeratorDigits}, &numerator) &&
        timesPowerOfTen(numerator, std::max<std::int64_t>(power, 0), numerator) &&
        timesPowerOfTen(denominatorDigits, std::max<std::int64_t>(-power, 0), denominator)) {
      if ((numerator >> 64) == 0 && (denominator >> 64) == 0) {  // the common case: one 64-bit division
        const auto n = static_cast<std::uint64_t>(numerator);
        const auto d = static_cast<std::uint64_t>(denominator);
        std::uint64_t quotient = n / d;
        const std::uint64_t remainder = n - quotient * d;
        if (remainder >= d - remainder) ++quotient;
        return quotient;
      }
      UInt128 quotient = numerator / denominator;
      const UInt128 remainder = numerator - quotient * denominator;
      if (remainder >= denominator - remainder) ++quotient;
      return quotient;
    }
  }
  BigUnsigned numerator = amountInteger(amount);
  numerator.multiply(numeratorDigits);
  BigUnsigned denominator(denominatorDigits);
  if (power >= 0) {
    multiplyByPowerOfTen(numerator, power);
  } else {
    multiplyByPowerOfTen(denominator, -power);
  }
  UInt128 quotient = numerator.divide(denominator);  // numerator is now the remainder
  numerator.shiftLeft(1);
  if (compare(numerator, denominator) >= 0) ++quotient;
  return quotient;
}

// "-"? integer part "." exactly `decimals` digits.
std::string fixedText(UInt128 scaled, bool negative, int decimals, char separator) {
  // The digits in 64-bit pieces of 19: a 128-bit division per digit would
  // cost more than the whole conversion.
  char digits[48];
  char* const digitsEnd = digits + sizeof digits;
  char* first = digitsEnd;
  do {
    std::uint64_t piece = 0;
    if (scaled < kPowers[19]) {
      piece = static_cast<std::uint64_t>(scaled);
      scaled = 0;
    } else {
      piece = static_cast<std::uint64_t>(scaled % kPowers[19]);
      scaled /= kPowers[19];
    }
    for (int i = 0; i < 19 && (piece != 0 || scaled != 0); ++i) {
      *--first = static_cast<char>('0' + piece % 10);
      piece /= 10;
    }
  } while (scaled != 0);
  while (digitsEnd - first < decimals + 1) *--first = '0';
  const auto count = static_cast<std::size_t>(digitsEnd - first);
  const auto fraction = static_cast<std::size_t>(decimals);
  std::string text;
  text.reserve(count + 2);
  if (negative) text += '-';
  text.append(first, count - fraction);
  if (fraction > 0) {
    text += separator;
    text.append(digitsEnd - fraction, fraction);
  }
  return text;
}

// Results of 19 integer digits or more: the exponent layout of FixedText, from
// extended arithmetic in the order the window's procedures have always used
// (so an overflow is raised as it was).
std::string exponentText(Extended amount, const RateDecimal& numerator, const RateDecimal& denominator, int decimals,
                         char separator, bool atLeastLimit) {
  Extended value = CheckedMultiply(CheckedDivide(amount, denominator.value), numerator.value);
  // The exact value rounded to 10^18 or more: never shown in fixed form.
  constexpr Extended kLimit = 1e18L;
  if (atLeastLimit && std::fabs(value) < kLimit) value = std::signbit(value) ? -kLimit : kLimit;
  return FixedText(value, kFixedIntegerDigits, decimals, separator);
}

struct RateMemo {
  Real48 rate;
  RateDecimal decimal;
  bool used = false;
};

RateDecimal computeRateDecimal(const Real48& rate) {
  const Extended value = Real48ToExtended(rate);
  if (value == 0.0L) return {};
  RateDecimal nearest;
  for (int precision = 1; precision <= kRateDigits; ++precision) {
    const detail::DigitString digits = detail::makeDigitString(value, precision, detail::kNoDecimalLimit);
    RateDecimal candidate;
    for (int i = 0; i < digits.count; ++i) {
      candidate.digits = candidate.digits * 10 + static_cast<std::uint64_t>(digits.digits[i] - '0');
    }
    candidate.scale = digits.count - digits.exponent;
    candidate.negative = value < 0;
    const std::string text =
        std::string(digits.digits, static_cast<std::size_t>(digits.count)) + "E" + std::to_string(-candidate.scale);
    Extended parsed = 0;
    if (!TryParseReal(text, '.', parsed)) continue;
    candidate.value = candidate.negative ? -parsed : parsed;
    nearest = candidate;
    try {
      if (NarrowToReal48(candidate.value) == rate) return candidate;
    } catch (const EOverflow&) {
      // rounded up beyond the range: a longer decimal will do
    }
  }
  return nearest;
}

}  // namespace

RateDecimal RateDecimalOf(const Real48& rate) {
  // The window asks for the same one or two rates on every key release.
  thread_local std::array<RateMemo, 4> memo{};
  thread_local std::size_t next = 0;
  for (const RateMemo& entry : memo) {
    if (entry.used && entry.rate == rate) return entry.decimal;
  }
  RateMemo& entry = memo[next];
  next = (next + 1) % memo.size();
  entry = {rate, computeRateDecimal(rate), true};
  return entry.decimal;
}

std::string ConvertedAmountText(std::string_view amount, const RateDecimal& numerator, const RateDecimal& denominator,
                                int decimals, char separator) {
  const Extended parsed = ParseReal(amount, separator);
  const AmountDigits digits = amountDigits(amount, separator);
  if (denominator.digits == 0) {
    if (digits.count == 0) throw EInvalidOp();
    throw EZeroDivide();
  }
  const bool negative = (digits.negative != numerator.negative) != denominator.negative;
  if (digits.count == 0 || numerator.digits == 0) return fixedText(0, false, decimals, separator);

  // The result lies in [10^(magnitude - 2), 10^(magnitude + 1)).
  const std::int64_t magnitude = static_cast<std::int64_t>(digits.count) + digits.scale +
                                 (digitCount(numerator.digits) - numerator.scale) -
                                 (digitCount(denominator.digits) - denominator.scale);
  if (magnitude - 2 >= kFixedIntegerDigits || digits.count > kMaxExactAmountDigits) {
    return exponentText(parsed, numerator, denominator, decimals, separator, magnitude - 2 >= kFixedIntegerDigits);
  }
  if (magnitude + 1 <= -(decimals + 1)) return fixedText(0, false, decimals, separator);  // below half a unit

  const std::int64_t power = digits.scale - numerator.scale + denominator.scale + decimals;
  const UInt128 scaled = roundedQuotient(digits, numerator.digits, denominator.digits, power);
  const UInt128 limit = UInt128{kPowers[kFixedIntegerDigits]} * kPowers[static_cast<std::size_t>(decimals)];
  if (scaled >= limit) return exponentText(parsed, numerator, denominator, decimals, separator, true);
  return fixedText(scaled, negative && scaled != 0, decimals, separator);
}

std::string RateText(const Real48& rate, char separator) {
  const RateDecimal decimal = RateDecimalOf(rate);
  constexpr int kLeastDecimals = 5;
  constexpr int kMostDigits = 7;
  if (decimal.digits == 0) return fixedText(0, false, kLeastDecimals, separator);
  const int integerDigits = digitCount(decimal.digits) - decimal.scale;
  const int decimals = std::max(kLeastDecimals, std::min(std::max(decimal.scale, 0), kMostDigits - integerDigits));
  if (integerDigits + decimals > kFixedIntegerDigits) {
    return FixedText(decimal.value, kMostDigits, kLeastDecimals, separator);
  }
  UInt128 scaled = decimal.digits;
  if (decimals >= decimal.scale) {
    for (int i = decimal.scale; i < decimals; ++i) scaled *= 10;
  } else {
    const UInt128 divisor = kPowers[static_cast<std::size_t>(decimal.scale - decimals)];
    const UInt128 remainder = scaled % divisor;
    scaled /= divisor;
    if (remainder >= divisor - remainder) ++scaled;
  }
  return fixedText(scaled, decimal.negative, decimals, separator);
}

std::string RateText(const Real48& rate) { return RateText(rate, platform::decimalSeparator()); }

}  // namespace tavelo
