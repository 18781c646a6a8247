/*
 * Tests FixedText, GeneralText, the real and integer parsers and the leading-digit helpers against
 * hand-written tables and against an independent reference. The reference takes glibc's exact
 * decimal expansion of a long double, has strtold round it once to 18 digits, and derives fixed
 * and general texts from those digits by 128-bit integer arithmetic. Seeded generators draw random
 * long doubles over both the usual range and the extremes, subnormals included. Parsing is
 * compared with strtold_l in the C locale. The rejection tests check that the EConvertError
 * message quotes the whole input, NUL bytes included, and that the Try forms return false and
 * leave their output as it was.
 */
#include "app/number/number_text.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/currency_table.h"
#include "app/number/decimal_digits.h"
#include "app/number/exceptions.h"
#include "app/number/real48.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Holds the reference's q·10^k products: these are the value times 10^d with d ≤ 18 and at most 18
// integer digits, so below 10^36 and well within 128 bits.
__extension__ typedef unsigned __int128 UInt128;  // g++ built-in, for the reference arithmetic

// These two bound every 18-digit leading-digit string: the digits lie in [kE17, kE18).
constexpr std::uint64_t kE17 = 100'000'000'000'000'000;
constexpr std::uint64_t kE18 = 1'000'000'000'000'000'000;

// Created once and kept for the whole process, so strtold_l reads '.' whatever the process locale
// is.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

Extended strtoldC(const std::string& text) { return strtold_l(text.c_str(), nullptr, cLocale()); }

// Compares the fields rather than the values, so -0 and +0 differ, which == would treat as equal.
bool sameBits(Extended a, Extended b) {
  const ExtendedBits x = extendedBits(a);
  const ExtendedBits y = extendedBits(b);
  return x.significand == y.significand && x.exponent == y.exponent && x.negative == y.negative;
}

// Sign, exponent and significand in hex, so a failure message names the failing value exactly.
std::string hexBits(Extended value) {
  const ExtendedBits bits = extendedBits(value);
  char text[64];
  std::snprintf(text, sizeof text, "%s%04x:%016llx", bits.negative ? "-" : "+", bits.exponent,
                static_cast<unsigned long long>(bits.significand));
  return text;
}

// ---------------------------------------------------------------------------
// An independent reference for the 18 leading digits. glibc prints the exact
// decimal expansion of a long double when the precision reaches its last digit;
// moving the exponent of that expansion to 17 is the exact |x| * 10^(18-D), and
// strtold rounds that once, correctly, to 64 bits; rintl then rounds to integer.

struct Reference {
  std::uint64_t digits;
  int exponent;
};

Reference referenceLeading(Extended x) {
  x = std::fabs(x);
  int binaryExponent = 0;
  std::frexp(x, &binaryExponent);
  const int lowestBit = binaryExponent - 64;  // x is a multiple of 2^lowestBit
  // A multiple of 2^-n has exactly n fractional decimal digits, and when lowestBit is negative x
  // is below 2^64, with at most 20 integer digits, so a %Le precision of n+25 prints it exactly.
  // For integer values, the 4933 digits of the largest long double fit within 4950.
  const int precision = lowestBit < 0 ? -lowestBit + 25 : 4950;
  std::vector<char> text(static_cast<std::size_t>(precision) + 64);
  std::snprintf(text.data(), text.size(), "%.*Le", precision, x);
  const std::string expansion(text.data());
  const std::size_t e = expansion.find('e');
  const int decimalExponent = std::stoi(expansion.substr(e + 1));
  // Replacing the exponent by 17 gives |x|·10^(18-D) with D = E+1. For 15.25 the expansion is
  // 1.525…e+01, so D is 2 and the text reads as 152500000000000000.
  const Extended scaled = strtoldC(expansion.substr(0, e) + "e17");
  // rint rounds in the current mode, to nearest with ties to even by default, after strtold has
  // already rounded to 64 bits; these two roundings are what the code under test must match.
  auto digits = static_cast<std::uint64_t>(std::rint(scaled));
  int exponent = decimalExponent + 1;
  // Rounding can reach 10^18 when the expansion starts with eighteen nines; the digits then become
  // 10^17 and the decimal exponent rises by one.
  if (digits == kE18) {
    digits = kE17;
    ++exponent;
  }
  return {digits, exponent};
}

UInt128 power10(int n) {
  UInt128 value = 1;
  for (int i = 0; i < n; ++i) value *= 10;
  return value;
}

// The do-while makes zero give "0" rather than an empty string.
std::string toDecimal(UInt128 value) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return text;
}

// q (nonzero) with D' integer digits in the exponent layout.
std::string referenceExponentText(bool negative, UInt128 q, int exponent) {
  // Trailing zeros are dropped, so q=152449 with D=7 gives 1.52449E6, and q=10 with D=7 gives 1E6.
  std::string digits = toDecimal(q);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string text = negative ? "-" : "";
  text += digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + "E" + std::to_string(exponent - 1);
}

// The 18-digit string rounded half up at N digits, as an integer q with the
// value q * 10^(D - N); D rises when q reaches 10^N.
struct Rounded {
  UInt128 q;
  int count;     // N
  int exponent;  // D after the carry
};

Rounded roundReference(const Reference& r, int count) {
  // With 18 or more digits kept, nothing needs rounding.
  if (count >= 18) return {r.digits, 18, r.exponent};
  const UInt128 unit = power10(18 - count);
  UInt128 q = r.digits / unit;
  // Rounds half up on the 18 digits, not on the binary value: 1.005L's digits are
  // 100500000000000000, a tie here, so it rounds to 1.01.
  if (r.digits % unit >= unit / 2) ++q;
  // count 0 is allowed: unit is 10^18, q starts at 0, and it becomes 1 = 10^0 when the digits are
  // at least 5·10^17, which moves D up one.
  return {q, count, q == power10(count) ? r.exponent + 1 : r.exponent};
}

// FixedText from the reference digits, by integer arithmetic on value * 10^d.
std::string referenceFixed(Extended x, int p, int d) {
  // The clamps follow the table: precision 0 acts as 2, and decimals -3 as 0.
  p = std::clamp(p, 2, 18);
  d = std::clamp(d, 0, 18);
  const auto zeroText = [&] { return d > 0 ? "0." + std::string(static_cast<std::size_t>(d), '0') : "0"s; };
  if (x == 0) return zeroText();
  const Reference r = referenceLeading(x);
  // The number of kept digits is capped by the precision and by how many digits lie at or above
  // 10^-d. For 0.006 at d=2, D is -2, so count is 0; rounding gives q=1, the power below is
  // 10^(-2-0+2), and "1" pads to "0.01".
  const int count = std::min(p, r.exponent + d);
  // A negative count means the value is below 10^-(d+1) and rounds to zero without a sign: -0.0004
  // at d=2 lands here, while -0.004, with count 0, keeps its sign as "-0.00".
  if (count < 0) return zeroText();
  const Rounded rounded = roundReference(r, count);
  // More integer digits than the precision switch to exponent layout: 999999.995 at p=6 rounds to
  // 1000000, D becomes 7, and the text is 1E6.
  if (rounded.exponent > p) return referenceExponentText(std::signbit(x), rounded.q, rounded.exponent);
  // Uses D from before the carry: after a carry q has count+1 digits, so the product is still the
  // value times 10^d.
  const UInt128 timesPower = rounded.q * power10(r.exponent - rounded.count + d);  // value * 10^d
  std::string digits = toDecimal(timesPower);
  if (digits.size() < static_cast<std::size_t>(d) + 1)
    digits.insert(0, static_cast<std::size_t>(d) + 1 - digits.size(), '0');
  if (d > 0) digits.insert(digits.size() - static_cast<std::size_t>(d), ".");
  return (std::signbit(x) ? "-" : "") + digits;
}

// Builds GeneralText's reference from 15 significant digits: exponent form when the rounded value
// is 10^15 or more or below 10^-4, otherwise a plain decimal with the zeros after its point
// removed.
std::string referenceGeneral(Extended x) {
  if (x == 0) return "0";
  const Reference r = referenceLeading(x);
  const Rounded rounded = roundReference(r, 15);
  // D>15 means at least 10^15, and D<-3 means below 10^-4: 0.0001 has D=-3 and stays plain, while
  // 0.00001 has D=-4 and becomes 1E-5.
  if (rounded.exponent > 15 || rounded.exponent < -3) {
    return referenceExponentText(std::signbit(x), rounded.q, rounded.exponent);
  }
  // value = q * 10^(D - 15): write the 15 (or 16 after a carry) digits and place the point.
  std::string digits = toDecimal(rounded.q);
  // Counting from q's length keeps the carry case right: 16 digits after a carry put the point one
  // place later, matching the higher value.
  const int pointAt = static_cast<int>(digits.size()) - (rounded.count - r.exponent);  // digits before the point
  std::string text;
  if (pointAt <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
  } else if (pointAt >= static_cast<int>(digits.size())) {
    text = digits + std::string(static_cast<std::size_t>(pointAt) - digits.size(), '0');
  } else {
    text = digits.substr(0, static_cast<std::size_t>(pointAt)) + "." + digits.substr(static_cast<std::size_t>(pointAt));
  }
  // Zeros are trimmed only after a point, so an integer such as 100 keeps its zeros.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return (std::signbit(x) ? "-" : "") + text;
}

// "0.ddd" divided by two, exactly (one more digit when the last is odd).
std::string halveDecimal(const std::string& text) {
  // Expects text of "0." followed by digits, and does long division from left to right: "0.3"
  // gives "0.15".
  std::string half = "0.";
  int carry = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const int value = carry * 10 + (text[i] - '0');
    half += static_cast<char>('0' + value / 2);
    carry = value % 2;
  }
  if (carry != 0) half += '5';
  return half;
}

// Random extended values with binary exponents in [low, high]; `low` may reach
// the subnormals.
class RandomValues {
 public:
  explicit RandomValues(unsigned seed) : m_engine(seed) {}
  Extended next(int low, int high) {
    const int exponent = std::uniform_int_distribution<int>(low, high)(m_engine);
    // The top bit makes a normalized significand, and exponent field 16383 puts the base value in
    // [1, 2); ldexp then scales it by 2^exponent, rounding into the subnormals at the low end.
    const std::uint64_t significand = m_engine() | (std::uint64_t{1} << 63);
    Extended value = std::ldexp(extendedFromBits({significand, 16383, false}), exponent);
    if ((m_engine() & 1) != 0) value = -value;
    return value;
  }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
  // Gives direct access for draws that need raw 64-bit values, such as coin flips and random digit
  // strings.
  std::mt19937_64& engine() { return m_engine; }

 private:
  std::mt19937_64 m_engine;
};

class NumberText : public ::testing::Test {
 protected:
  // Pins the regional separator to '.' for each test, so the default-separator overloads must
  // agree with the explicit '.' ones.
  platform::ScopedDecimalSeparator m_separator{'.'};
};

// ---------------------------------------------------------------------------
// FixedText

struct FixedCase {
  const char* name;
  Extended value;
  int precision;
  int decimals;
  const char* expected;
};

class FixedTextTable : public NumberText, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedTextTable, WritesTheText) {
  const FixedCase& row = GetParam();
  EXPECT_EQ(FixedText(row.value, row.precision, row.decimals), row.expected);
  EXPECT_EQ(FixedText(row.value, row.precision, row.decimals, '.'), row.expected);
}

// Following the reference's rules, millionSixDigits keeps six significant digits, 152449, and pads
// its decimals with zeros, and sevenDigitsFiveDecimals likewise rounds to 1234568 before padding.
constexpr FixedCase kFixedCases[] = {
    {"header15_24", 15.244901723L, 6, 2, "15.24"},
    {"header1_52449E6", 1524490.17L, 6, 2, "1.52449E6"},
    {"zero", 0.0L, 6, 2, "0.00"},
    {"zeroNoDecimals", 0.0L, 4, 0, "0"},
    {"negativeZeroHasNoSign", -0.0L, 6, 2, "0.00"},
    {"belowHalfACent", 0.004L, 6, 2, "0.00"},
    {"aboveHalfACent", 0.006L, 6, 2, "0.01"},
    {"negativeRoundedAwayKeepsSign", -0.004L, 6, 2, "-0.00"},
    {"negativeBeforeTheFirstDigitHasNone", -0.0004L, 6, 2, "0.00"},
    {"negativeNoDecimalsKeepsSign", -0.4L, 4, 0, "-0"},
    {"carryIntoExponentLayout", 999999.995L, 6, 2, "1E6"},
    {"sevenDigitsFiveDecimals", 1234567.8L, 7, 5, "1234568.00000"},
    {"eightDigitsSevenPrecision", 12345678.0L, 7, 5, "1.234568E7"},
    {"oneEighthHalfUp", 0.125L, 6, 2, "0.13"},
    {"twoAndAHalfUp", 2.5L, 4, 0, "3"},
    {"nearestTo1_005", 1.005L, 6, 2, "1.01"},
    {"millionSixDigits", 152449.017L, 6, 2, "152449.00"},
    {"negative", -15.245L, 6, 2, "-15.25"},
    {"carryToNextDigit", 9.996L, 6, 2, "10.00"},
    {"sixDigitsAfterTheCarry", 99999.996L, 6, 2, "100000.00"},
    {"precisionClampedUp", 123.456L, 0, 2, "1.2E2"},
    {"precisionClampedDown", 0.1L, 30, 20, "0.100000000000000000"},
    {"decimalsClampedToZero", 2.5L, 4, -3, "3"},
    {"eighteenDigits", 123456789012345678.0L, 18, 0, "123456789012345678"},
    {"eighteenDecimals", 0.123456789012345678L, 18, 18, "0.123456789012345678"},
    {"huge", 1E300L, 6, 2, "1E300"},
    {"hugeNegative", -1.5E4000L, 6, 2, "-1.5E4000"},
    // 1.18973149535723176502…E4932: the scaled value rounds to …176.5 at 64
    // bits, and that tie goes to the even 176.
    {"largestRoundsTwice", LDBL_MAX, 18, 2, "1.18973149535723176E4932"},
    {"smallestSubnormal", LDBL_TRUE_MIN, 18, 18, "0.000000000000000000"},
    {"tiny", 1E-3000L, 6, 12, "0.000000000000"},
};

INSTANTIATE_TEST_SUITE_P(Examples, FixedTextTable, ::testing::ValuesIn(kFixedCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The nested scope overrides the fixture's '.' until it ends; the regional comma also reaches
// GeneralText and the exponent layouts.
TEST_F(NumberText, FixedTextUsesTheRegionalSeparator) {
  platform::ScopedDecimalSeparator comma(',');
  EXPECT_EQ(FixedText(15.244901723L, 6, 2), "15,24");
  EXPECT_EQ(FixedText(1524490.17L, 6, 2), "1,52449E6");
  EXPECT_EQ(FixedText(15.244901723L, 6, 2, '.'), "15.24") << "an explicit separator wins";
  EXPECT_EQ(GeneralText(6.55957L), "6,55957");
  EXPECT_EQ(GeneralText(0.00001234L), "1,234E-5");
}

// Non-finite values get a word instead of digits, and infinity keeps its sign.
TEST_F(NumberText, InfinitiesAndNaNGetAWordNotDigits) {
  const Extended inf = std::numeric_limits<Extended>::infinity();
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  EXPECT_EQ(FixedText(inf, 6, 2), "INF");
  EXPECT_EQ(FixedText(-inf, 6, 2), "-INF");
  EXPECT_EQ(FixedText(nan, 6, 2), "NAN");
  EXPECT_EQ(GeneralText(inf), "INF");
  EXPECT_EQ(GeneralText(-inf), "-INF");
  EXPECT_EQ(GeneralText(nan), "NAN");
}

// ---------------------------------------------------------------------------
// GeneralText

struct GeneralCase {
  const char* name;
  Extended value;
  const char* expected;
};

class GeneralTextTable : public NumberText, public ::testing::WithParamInterface<GeneralCase> {};

TEST_P(GeneralTextTable, WritesTheText) {
  EXPECT_EQ(GeneralText(GetParam().value), GetParam().expected);
  EXPECT_EQ(GeneralText(GetParam().value, '.'), GetParam().expected);
}

// With 15 significant digits, sixteenDigits rounds to 1.23456789012346E15, and 9.9999999999999999
// rounds up to 10 before the layout is chosen.
constexpr GeneralCase kGeneralCases[] = {
    {"zero", 0.0L, "0"},
    {"negativeZero", -0.0L, "0"},
    {"tenThousandth", 0.0001L, "0.0001"},
    {"hundredThousandth", 0.00001L, "1E-5"},
    {"tenPower15", 1E15L, "1E15"},
    {"fifteenDigits", 123456789012345.0L, "123456789012345"},
    {"sixteenDigits", 1234567890123456.0L, "1.23456789012346E15"},
    {"nominalFrancRate", 6.55957L, "6.55957"},
    {"hundred", 100.0L, "100"},
    {"negativeHalf", -0.5L, "-0.5"},
    {"negativeSmall", -0.000123L, "-0.000123"},
    {"roundsUpToTen", 9.9999999999999999L, "10"},
    {"header1E_5", 0.00001L, "1E-5"},
    {"exponentNegative", -1.52449E-20L, "-1.52449E-20"},
    {"largest", LDBL_MAX, "1.18973149535723E4932"},
    {"smallestNormal", LDBL_MIN, "3.36210314311209E-4932"},
    {"smallestSubnormal", LDBL_TRUE_MIN, "3.64519953188247E-4951"},
    {"subnormalNear1E_4940", 1E-4940L, "9.99999999996053E-4941"},
};

INSTANTIATE_TEST_SUITE_P(Examples, GeneralTextTable, ::testing::ValuesIn(kGeneralCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// The rates of the currency table

struct RateCase {
  const char* fixed;
  const char* general;
};

// The general texts show that the stored rates are not the nominal decimals, for example
// 6.55956999999762, yet the fixed texts round back to them; 0.787564 shows as 0.78756 because only
// five decimals are kept.
constexpr RateCase kRateTexts[kDeviseCount] = {
    {"6.55957", "6.55956999999762"},   {"40.33990", "40.3399000000209"}, {"1.95583", "1.95583000000079"},
    {"166.38600", "166.38599999994"},  {"0.78756", "0.787564000000202"}, {"1936.27000", "1936.26999999955"},
    {"40.33990", "40.3399000000209"},  {"2.20371", "2.20371000000159"},  {"13.76030", "13.7602999999945"},
    {"200.48200", "200.482000000076"}, {"5.94573", "5.94572999999946"},
};

class RateTexts : public NumberText, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RateTexts, ShowSaveAndReadBackEveryTableRate) {
  const std::size_t index = GetParam();
  const Real48 taux = kDeviseDefinitions[index].taux;
  const Extended rate = Real48ToExtended(taux);
  EXPECT_EQ(FixedText(rate, 7, 5), kRateTexts[index].fixed);
  EXPECT_EQ(GeneralText(rate), kRateTexts[index].general);
  // The 15 digits of the general text must be enough to parse and narrow back to the same six
  // bytes.
  EXPECT_EQ(NarrowToReal48(ParseReal(GeneralText(rate))), taux) << "the saved text reads back to the same rate";
}

INSTANTIATE_TEST_SUITE_P(Table, RateTexts, ::testing::Range<std::size_t>(0, kDeviseCount));

// ---------------------------------------------------------------------------
// The digit string against the exact reference

TEST(LeadingDigits, HeaderExamples) {
  // 15.25 has two integer digits, so D=2 and the digits are 1525 followed by zeros up to 18; 1.005
  // comes out as an exact tie at 18 digits.
  const detail::LeadingDigits a = detail::leadingDigits(15.25L);
  EXPECT_EQ(a.digits, 152'500'000'000'000'000u);
  EXPECT_EQ(a.exponent, 2);
  const detail::LeadingDigits b = detail::leadingDigits(1.005L);
  EXPECT_EQ(b.digits, 100'500'000'000'000'000u);
  EXPECT_EQ(b.exponent, 1);
}

TEST(LeadingDigits, PowersOfTenAndTheirNeighboursGetTheExactExponent) {
  // Every power of ten from 10^-39 to 10^59 is checked; elsewhere in -4950..4932 the step is 97.
  for (int j = -4950; j <= 4932; j += (j > -40 && j < 60) ? 1 : 97) {
    const Extended power = strtoldC("1e" + std::to_string(j));
    // Just below a power of ten, tens of units in the last place down, the
    // 18 digits are nines: one decade less.
    std::vector<Extended> near = {power, std::nextafter(power, LDBL_MAX)};
    Extended below = power;
    for (int step = 1; step <= 90; ++step) {
      below = std::nextafter(below, 0.0L);
      if (step == 1 || step == 8 || step == 30 || step == 90) near.push_back(below);
    }
    for (const Extended x : near) {
      // At the bottom of the range 1e-4950 and the values below it underflow to zero, which has no
      // leading digits; infinity has none either.
      if (x == 0 || std::isinf(x)) continue;
      const Reference expected = referenceLeading(x);
      const detail::LeadingDigits actual = detail::leadingDigits(x);
      ASSERT_EQ(actual.exponent, expected.exponent) << hexBits(x);
      ASSERT_EQ(actual.digits, expected.digits) << hexBits(x);
    }
  }
}

TEST(LeadingDigits, MatchTheReferenceOverTheWholeRange) {
  RandomValues random(20240601);
  for (int i = 0; i < 1500; ++i) {
    // The exponents run from the smallest subnormal up to the top binade.
    const Extended x = random.next(-16445, 16383);
    if (x == 0 || std::isinf(x)) continue;
    const Reference expected = referenceLeading(x);
    const detail::LeadingDigits actual = detail::leadingDigits(x);
    ASSERT_EQ(actual.exponent, expected.exponent) << hexBits(x);
    ASSERT_EQ(actual.digits, expected.digits) << hexBits(x);
  }
}

TEST(LeadingDigits, TheExtendedShortcutAgreesWithIntegerArithmetic) {
  RandomValues random(7);
  for (int i = 0; i < 20000; ++i) {
    const Extended x = random.next(-40, 160);  // about 1E-12 .. 1E48: both sides of 10^27
    const detail::LeadingDigits fast = detail::leadingDigits(x);
    // The fast and the exact path must agree on both the digits and the exponent.
    const detail::LeadingDigits exact = detail::leadingDigitsExact(x);
    ASSERT_EQ(fast.exponent, exact.exponent) << hexBits(x);
    ASSERT_EQ(fast.digits, exact.digits) << hexBits(x);
  }
}

// Values whose scaled form |x| * 10^(18-D) lies next to a half-integer, beyond
// the exact powers of ten: the rounding to 64 bits can land on the half (then
// ties-to-even decides the integer), and the bits far below decide that rounding.
TEST(LeadingDigits, NearHalfwayValuesRoundTwiceLikeTheReference) {
  RandomValues random(99);
  for (int i = 0; i < 6000; ++i) {
    // k runs from 28 to 90 with either sign, beyond the exact powers of ten in both directions,
    // and digits is a random 18-digit integer.
    const int k = random.between(28, 90) * ((random.engine()() & 1) != 0 ? 1 : -1);
    const std::uint64_t digits = kE17 + random.engine()() % (9 * kE17);
    // digits.5·10^-k is the half between two 18-digit strings; stepping four units below it and
    // then walking eight upward covers values on both sides of the half.
    Extended x = strtoldC(std::to_string(digits) + ".5e" + std::to_string(-k));
    for (int step = 0; step < 4; ++step) x = std::nextafter(x, 0.0L);
    for (int step = 0; step < 8; ++step, x = std::nextafter(x, LDBL_MAX)) {
      const Reference expected = referenceLeading(x);
      const detail::LeadingDigits actual = detail::leadingDigits(x);
      ASSERT_EQ(actual.exponent, expected.exponent) << hexBits(x);
      ASSERT_EQ(actual.digits, expected.digits) << hexBits(x);
    }
  }
}

TEST_F(NumberText, FixedTextMatchesTheReferenceOnRandomValues) {
  RandomValues random(314159);
  for (int i = 0; i < 20000; ++i) {
    const Extended x = random.next(-50, 70);
    // p and d run past their clamps, so the clamping is compared too.
    const int p = random.between(0, 20);
    const int d = random.between(-1, 19);
    ASSERT_EQ(FixedText(x, p, d), referenceFixed(x, p, d)) << hexBits(x) << " p=" << p << " d=" << d;
  }
}

TEST_F(NumberText, FixedTextMatchesTheReferenceOnShortDecimalAmounts) {
  // Amounts as typed and divided by a rate: many sit close to a rounding edge.
  RandomValues random(2718);
  const Extended rate = Real48ToExtended(kDeviseDefinitions[0].taux);
  for (int i = 0; i < 20000; ++i) {
    // Draws up to eight digits times 10^-8..10^2, like typed amounts. Each is checked as it is,
    // divided by the franc's stored rate and multiplied by it, with p four more than d.
    const std::string typed = std::to_string(random.between(0, 99999999)) + "e" + std::to_string(random.between(-8, 2));
    const Extended amount = strtoldC(typed);
    const int d = random.between(0, 12);
    for (const Extended x : {amount, amount / rate, amount * rate}) {
      ASSERT_EQ(FixedText(x, d + 4, d), referenceFixed(x, d + 4, d)) << typed << " d=" << d;
    }
  }
}

TEST_F(NumberText, GeneralTextMatchesTheReferenceOnRandomValues) {
  RandomValues random(1618);
  for (int i = 0; i < 3000; ++i) {
    // Most draws stay in a moderate range where both layouts occur; the last 500 span the whole
    // exponent range.
    const Extended x = i < 2500 ? random.next(-70, 70) : random.next(-16445, 16383);
    if (std::isinf(x)) continue;
    ASSERT_EQ(GeneralText(x), referenceGeneral(x)) << hexBits(x);
  }
}

// ---------------------------------------------------------------------------
// ParseReal

struct ParseCase {
  const char* name;
  std::string_view text;
  Extended expected;
};

class ParseRealTable : public NumberText, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseRealTable, ReadsTheNearestValue) {
  const Extended value = ParseReal(GetParam().text);
  // sameBits is used so that -0 must come back as -0, as the "-." row needs.
  EXPECT_TRUE(sameBits(value, GetParam().expected)) << hexBits(value) << " expected " << hexBits(GetParam().expected);
}

// The rows accept blanks around the number, a lone separator, an E with no digits after it, and
// leading zeros, and each expects the nearest value; values beyond the bottom of the range give a
// zero that keeps its sign.
constexpr ParseCase kParseCases[] = {
    {"blanksAround", " 12.5 ", 12.5L},
    {"loneSeparator", ".", 0.0L},
    {"minusSeparator", "-.", -0.0L},
    {"exponent", "1e3", 1000.0L},
    {"exponentWithoutDigits", "1E", 1.0L},
    {"exponentSignWithoutDigits", "1E+", 1.0L},
    {"plusSign", "+1.5", 1.5L},
    {"trailingSeparator", "1.", 1.0L},
    {"leadingSeparator", ".5", 0.5L},
    {"signedExponent", "-0.25E+2", -25.0L},
    {"negativeExponent", "1E-5", 1E-5L},
    {"leadingZeros", "00012", 12.0L},
    {"manyBlanks", "     7     ", 7.0L},
    {"nearestToATenth", "0.1", 0.1L},
    {"nineteenDigits", "9999999999999999999", 9999999999999999999.0L},
    {"twentyDigits", "12345678901234567891", 12345678901234567891.0L},
    {"longFraction", "3.14159265358979323846264338327950288419716939937510", 3.14159265358979323846264338327950288L},
    {"beyondExactPowers", "1E30", 1E30L},
    {"smallBeyondExactPowers", "1.5E-40", 1.5E-40L},
    {"nearTheTop", "1.18973149535723176502E4932", LDBL_MAX},
    {"aboveTheTopRoundsDown", "1.18973149535723176505E4932", LDBL_MAX},
    {"smallestNormal", "3.36210314311209350626E-4932", LDBL_MIN},
    {"subnormal", "1E-4940", 1E-4940L},
    {"smallestSubnormal", "3.6451995318824746025E-4951", LDBL_TRUE_MIN},
    {"halfTheSmallestRoundsToZero", "1.8225997659412373012E-4951", 0.0L},
    {"justAboveHalfTheSmallest", "1.8225997659412373013E-4951", LDBL_TRUE_MIN},
    {"fourDigitExponent", "1E4000", 1E4000L},
    {"farTooSmall", "1E-4999", 0.0L},
    {"tooSmallNegative", "-1E-4999", -0.0L},
    {"largeExponentOfZero", "0E4999", 0.0L},
    {"exponentReachesFiveHundredAtTheEnd", "1E0500", 1E500L},
    {"exponentLeadingZerosAreRead", "1E-0004940", 1E-4940L},
    {"digitsMakeUpForTheExponent", "0.000000000000000000000000000000000000000000000000001E4950", 1E4899L},
};

INSTANTIATE_TEST_SUITE_P(Examples, ParseRealTable, ::testing::ValuesIn(kParseCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(NumberText, ParseRealReadsThousandsOfDigits) {
  const std::string zeros(5000, '0');
  // 0. followed by 5000 zeros and a 1 is 10^-5001, and E4999 brings it to 10^-2; 1 followed by
  // 5000 zeros is 10^5000, and E-4999 gives 10. Leading zeros of the exponent do not count.
  EXPECT_EQ(ParseReal("0." + zeros + "1E4999"), 0.01L);
  EXPECT_EQ(ParseReal("1" + zeros + "E-4999"), 10.0L);
  EXPECT_EQ(ParseReal("1E" + zeros + "7"), 1E7L) << "leading zeros of the exponent";
  EXPECT_EQ(ParseReal(std::string(3000, ' ') + "2" + std::string(3000, ' ')), 2.0L);
  // Half the smallest subnormal, 2^-16446, written out in full (16446
  // decimals) is a tie and goes to 0; one more digit far out decides for the
  // smallest subnormal.
  std::vector<char> text(20000);
  // 2^-16445 has exactly 16445 decimals, so this precision prints it in full.
  std::snprintf(text.data(), text.size(), "%.16445Lf", LDBL_TRUE_MIN);  // exact: 2^-16445
  // The last digit of 2^-16445 is 5, which is odd, so halving adds one digit: 16446 decimals after
  // the "0.".
  const std::string half = halveDecimal(text.data());
  ASSERT_EQ(half.size(), 2u + 16446u);
  // sameBits requires +0 itself, not just a value equal to zero.
  EXPECT_TRUE(sameBits(ParseReal(half), 0.0L));
  EXPECT_TRUE(sameBits(ParseReal(half + "1"), LDBL_TRUE_MIN));
  EXPECT_TRUE(sameBits(ParseReal(text.data()), LDBL_TRUE_MIN));
}

TEST_F(NumberText, ParseRealRoundsLongDigitStringsToTheNearest) {
  RandomValues random(42);
  const char digitsOf[] = "0123456789";
  for (int i = 0; i < 5000; ++i) {
    std::string text = (random.between(0, 3) == 0) ? "-" : "";
    const int integerDigits = random.between(0, 30);
    for (int k = 0; k < integerDigits; ++k) text += digitsOf[random.between(0, 9)];
    text += '.';
    // At least one fraction digit when there are no integer digits, so every text is a number
    // strtold_l also reads.
    const int fractionDigits = random.between(integerDigits == 0 ? 1 : 0, 45);
    for (int k = 0; k < fractionDigits; ++k) text += digitsOf[random.between(0, 9)];
    const int mode = random.between(0, 3);
    // Mode 1 adds a small exponent, mode 2 one spanning the whole range, and modes 0 and 3 add
    // none.
    if (mode == 1) text += "E" + std::to_string(random.between(-60, 60));
    if (mode == 2) text += "e" + std::to_string(random.between(-4990, 4960));
    const Extended expected = strtoldC(text);
    Extended actual = 0;
    const bool parsed = TryParseReal(text, '.', actual);
    // Where strtold_l overflows to infinity, TryParseReal must refuse the text.
    if (std::isinf(expected)) {
      EXPECT_FALSE(parsed) << text;
    } else {
      ASSERT_TRUE(parsed) << text;
      ASSERT_TRUE(sameBits(actual, expected)) << text << " " << hexBits(actual) << " expected " << hexBits(expected);
    }
  }
}

TEST_F(NumberText, ParseRealReadsBackEighteenDigitTexts) {
  RandomValues random(5);
  for (int i = 0; i < 2000; ++i) {
    const Extended x = random.next(-16445, 16383);
    if (std::isinf(x)) continue;
    // Only the text is compared: the 18-digit text, read back and printed again, must come out the
    // same.
    const std::string text = FixedText(x, 18, 18);
    const Extended back = ParseReal(text);
    const std::string again = FixedText(back, 18, 18);
    ASSERT_EQ(again, text) << hexBits(x);
  }
}

TEST_F(NumberText, ParseRealWithTheRegionalComma) {
  platform::ScopedDecimalSeparator comma(',');
  EXPECT_EQ(ParseReal("1,5"), 1.5L);
  EXPECT_EQ(ParseReal(" -0,25e1 "), -2.5L);
  EXPECT_EQ(ParseReal(","), 0.0L);
  // With the regional comma a '.' is no separator; an explicit separator argument overrides it,
  // and any character, such as ';', can serve.
  EXPECT_THROW(ParseReal("1.5"), EConvertError);
  EXPECT_EQ(ParseReal("1.5", '.'), 1.5L) << "an explicit separator wins";
  Extended value = 0;
  EXPECT_TRUE(TryParseReal("2;5", ';', value));
  EXPECT_EQ(value, 2.5L);
}

struct BadText {
  const char* name;
  std::string_view text;
};

class ParseRealRejects : public NumberText, public ::testing::WithParamInterface<BadText> {};

TEST_P(ParseRealRejects, WithTheWholeTextInTheMessage) {
  const std::string text(GetParam().text);
  try {
    ParseReal(text);
    FAIL() << "parsed: " << text;
  } catch (const EConvertError& e) {
    // The whole text, a NUL byte included.
    EXPECT_EQ(e.message(), "'" + text + "' is not a valid floating point value");
  }
  // On failure TryParseReal must leave its output untouched.
  Extended untouched = 42.0L;
  EXPECT_FALSE(TryParseReal(text, '.', untouched));
  EXPECT_EQ(untouched, 42.0L);
}

// Only spaces count as blanks, so a tab or a 0xA0 byte is rejected, and a NUL anywhere is part of
// the text. An exponent digit is read only while the exponent so far is below 500: 0E4999 is read
// whole, but in 0E5000 or 1E-5000 the final 0 follows 500 and is left over.
constexpr BadText kBadReals[] = {
    {"empty", ""},
    {"blanksOnly", "   "},
    {"plusOnly", "+"},
    {"minusOnly", "-"},
    {"exponentOnly", "E5"},
    {"signThenExponent", "-e5"},
    {"secondSeparator", "1.2.3"},
    {"otherSeparator", "1,5"},
    {"thousandsSeparator", "12 345"},
    {"thousandsComma", "12,345.5"},
    {"letters", "abc"},
    {"trailingLetter", "1.5x"},
    {"tabBefore", "\t1"},
    {"tabAfter", "1\t"},
    {"nulInside",
     "1\0"sv
     "5"},
    {"nulAfter", "15\0"sv},
    {"highByte", "1\xE9"},
    {"nbsp",
     "\xA0"
     "1"},
    {"doubleSign", "--1"},
    {"plusMinus", "+-1"},
    {"doubleExponentSign", "1e--5"},
    {"exponentSeparator", "1e5.0"},
    {"secondExponent", "1e5e5"},
    {"hex", "0x10"},
    {"infinity", "inf"},
    {"notANumber", "nan"},
    {"blankAfterSign", "- 1"},
    {"blankInExponent", "1E 5"},
    {"tooLarge", "1E4933"},
    {"justTooLarge", "1.2E4932"},
    {"tooLargeNegative", "-1E5000"},
    {"hugeExponent", "1E99999999999999999999999999999"},
    // Exponent digits stop at 500: the digit after is left over.
    {"digitAfterTheExponentStop", "1E-5000"},
    {"digitAfterTheStopOfZero", "0E5000"},
    {"digitAfterTheStopOfAHugeNegativeExponent", "1E-99999999999999999999999999999"},
    {"digitAfterTheStopWithLeadingZeros", "1E05000"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseRealRejects, ::testing::ValuesIn(kBadReals),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(NumberText, ParseRealRejectsLongBadTextsWithTheWholeText) {
  // Long texts of each failure kind; the message must carry the whole text, not a shortened one.
  // 4000 nines times 10^1000 lies beyond the largest value.
  const std::vector<std::string> texts = {
      std::string(10000, '1') + "x",    "1E" + std::string(10000, '9'),
      "1E-" + std::string(5000, '9'),   "0." + std::string(5000, '0') + "1E5001",
      std::string(5000, ' ') + "1 2",   "1." + std::string(10000, '5') + ".",
      std::string(4000, '9') + "E1000",
  };
  for (const std::string& text : texts) {
    try {
      ParseReal(text);
      ADD_FAILURE() << "parsed a text of " << text.size() << " characters";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.message(), "'" + text + "' is not a valid floating point value");
    }
  }
}

// ---------------------------------------------------------------------------
// ParseInteger

struct IntegerCase {
  const char* name;
  std::string_view text;
  std::int32_t expected;
};

class ParseIntegerTable : public ::testing::TestWithParam<IntegerCase> {};

// Uses no separator fixture, because integer parsing reads no decimal separator.
TEST_P(ParseIntegerTable, ReadsTheValue) { EXPECT_EQ(ParseInteger(GetParam().text), GetParam().expected); }

// $ marks hex, read as 32 unsigned bits and stored as int32, so $FFFFFFFF is -1; leading blanks
// and zeros are accepted.
constexpr IntegerCase kIntegerCases[] = {
    {"digit", "7", 7},
    {"leadingBlanks", "  12", 12},
    {"plus", "+5", 5},
    {"negative", "-42", -42},
    {"largest", "2147483647", 2147483647},
    {"smallest", "-2147483648", -2147483647 - 1},
    {"leadingZeros", "000000000000000000012", 12},
    {"hex", "$1F", 31},
    {"hexLower", "$ff", 255},
    {"hexLargestPositive", "$7FFFFFFF", 2147483647},
    {"hexAllOnesIsMinusOne", "$FFFFFFFF", -1},
    {"hexLeadingZeros", "$000000000010", 16},
    {"blanksBeforeHex", " $A", 10},
};

INSTANTIATE_TEST_SUITE_P(Examples, ParseIntegerTable, ::testing::ValuesIn(kIntegerCases),
                         [](const auto& row) { return std::string(row.param.name); });

class ParseIntegerRejects : public ::testing::TestWithParam<BadText> {};

TEST_P(ParseIntegerRejects, WithTheWholeTextInTheMessage) {
  const std::string text(GetParam().text);
  try {
    ParseInteger(text);
    FAIL() << "parsed: " << text;
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "'" + text + "' is not a valid integer value");
  }
  std::int32_t untouched = 42;
  EXPECT_FALSE(TryParseInteger(text, untouched));
  EXPECT_EQ(untouched, 42);
}

// Rejected here: a trailing blank although leading ones pass, a sign before $, anything past 32
// bits or outside the int32 range, and a NUL byte.
constexpr BadText kBadIntegers[] = {
    {"empty", ""},
    {"blank", " "},
    {"plusOnly", "+"},
    {"minusOnly", "-"},
    {"dollarOnly", "$"},
    {"aboveRange", "2147483648"},
    {"belowRange", "-2147483649"},
    {"farAboveRange", "99999999999999999999999999999999"},
    {"hexAbove32Bits", "$100000000"},
    {"trailingBlank", "12 "},
    {"fraction", "1.0"},
    {"signedHex", "-$1"},
    {"cStyleHex", "0x1F"},
    {"badHexDigit", "$1G"},
    {"nul",
     "1\0"sv
     "2"},
    {"highByte", "\xB2"},
    {"exponent", "1E3"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseIntegerRejects, ::testing::ValuesIn(kBadIntegers),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ParseIntegerOneCharacter, ParsesExactlyTheTenDigits) {
  for (int c = 0; c < 256; ++c) {
    // One byte with no terminator, passed with an explicit length of 1, so NUL itself is among the
    // tested inputs.
    const char text[1] = {static_cast<char>(c)};
    std::int32_t value = -1;
    const bool parsed = TryParseInteger(std::string_view(text, 1), value);
    EXPECT_EQ(parsed, c >= '0' && c <= '9') << c;
    if (parsed) {
      EXPECT_EQ(value, c - '0');
    }
  }
}

TEST(ParseIntegerLong, ThousandsOfDigitsFailWithoutHanging) {
  const std::string text(100000, '9');
  EXPECT_FALSE([&] {
    std::int32_t value = 0;
    return TryParseInteger(text, value);
  }());
  std::int32_t zero = -1;
  // 100000 zeros read as 0, because leading zeros do not count toward overflow; neither length may
  // make the parser hang.
  EXPECT_TRUE(TryParseInteger(std::string(100000, '0'), zero));
  EXPECT_EQ(zero, 0);
}

}  // namespace
}  // namespace tavelo
