// Conversions against exact rational arithmetic (GMP), written here and not
// taken from the code under test: the rates are the decimals they were meant
// to be, the amount is the decimal its text says, and the result is rounded
// once, half away from zero.
#include "app/number/exact_amount.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/core/conversions.h"
#include "app/core/currency_table.h"
#include "app/number/exceptions.h"
#include "app/number/number_text.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

// Every euro currency's official rate: the eleven of the table, the ten that
// came later, and the euro itself.
constexpr std::array<const char*, 22> kNominalRates = {
    "6.55957", "40.3399",  "1.95583", "166.386", "0.787564", "1936.27",  "40.3399",  "2.20371",
    "13.7603", "200.482",  "5.94573", "340.750", "239.640",  "0.585274", "0.429300", "30.1260",
    "15.6466", "0.702804", "3.45280", "7.53450", "1.95583",  "1"};

// Exact rational value of a plain decimal text. For "-12.50" the sign is set aside, the digits
// become "1250" and two digits follow the point, so the value is 1250/100, canonicalized to 25/2
// and then negated. Text without a point gets denominator 1.
mpq_class decimalValue(const std::string& text) {
  // text: optional "-", digits, optional "." and digits
  const bool negative = !text.empty() && text[0] == '-';
  std::string digits;
  // Stays -1 until a point is seen, then counts the digits after it; that count is the power of
  // ten of the denominator.
  int fraction = -1;
  for (const char c : text.substr(negative ? 1 : 0)) {
    if (c == '.') {
      fraction = 0;
    } else {
      digits.push_back(c);
      if (fraction >= 0) ++fraction;
    }
  }
  mpz_class denominator;
  mpz_ui_pow_ui(denominator.get_mpz_t(), 10, static_cast<unsigned long>(std::max(fraction, 0)));
  mpq_class value(mpz_class(digits, 10), denominator);
  // A gmpxx rational built from a numerator and a denominator is not reduced, and it must be
  // canonical before comparisons and arithmetic.
  value.canonicalize();
  return negative ? mpq_class(-value) : value;
}

mpz_class powerOfTen(int exponent) {
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(exponent));
  return power;
}

// value * 10^d rounded half away from zero.
mpz_class roundedScaled(const mpq_class& value, int decimals) {
  const mpq_class scaled = value * mpq_class(powerOfTen(decimals));
  // Rounds the magnitude by truncating division and restores the sign afterwards, so rounding is
  // symmetric. At zero decimals 5/2 gives quotient 2 and remainder 1; since 2·1 ≥ 2 it rounds up
  // to 3, and -5/2 gives -3.
  mpz_class magnitude = abs(scaled.get_num());
  const mpz_class& denominator = scaled.get_den();
  mpz_class quotient;
  mpz_class remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), magnitude.get_mpz_t(), denominator.get_mpz_t());
  if (2 * remainder >= denominator) ++quotient;
  return sgn(scaled) < 0 ? mpz_class(-quotient) : quotient;
}

// The fixed text, or "" when the result has more than 18 integer digits.
std::string referenceText(const mpq_class& value, int decimals) {
  const mpz_class scaled = roundedScaled(value, decimals);
  // A scaled value of 10^(18+d) is the first one with 19 integer digits. For example 10^18 at d=2
  // scales to 10^20 and returns "".
  if (abs(scaled) >= powerOfTen(18 + decimals)) return "";
  std::string digits = mpz_class(abs(scaled)).get_str();
  // Left zeros guarantee at least one integer digit: scaled 5 at d=2 becomes "005", then "0.05".
  if (digits.size() < static_cast<std::size_t>(decimals) + 1) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  // The sign comes from the rounded integer, so a negative value that rounds to zero prints
  // without "-", as the tinyRoundsToZeroWithoutSign row expects.
  return (sgn(scaled) < 0 ? "-" : "") + digits;
}

// An exponent text within 10^-17 of the exact value.
::testing::AssertionResult isExponentTextOf(const std::string& text, const mpq_class& value) {
  // value must be nonzero, since the check divides by |value|; callers use this only when
  // referenceText gave "", so |value| is about 10^18 or more. decimalValue reads the part before
  // E, so that part must carry no exponent of its own.
  const std::size_t e = text.find('E');
  if (e == std::string::npos) return ::testing::AssertionFailure() << text << " is not in exponent form";
  const int exponent = std::stoi(text.substr(e + 1));
  if (exponent < 18) return ::testing::AssertionFailure() << text << ": exponent below 18";
  const mpq_class shown = decimalValue(text.substr(0, e)) * mpq_class(powerOfTen(exponent));
  const mpq_class error = abs(shown - value) / abs(value);
  // 100000000000000000 is 10^17, making the bound a relative error of 10^-17.
  if (error > mpq_class(1, 100000000000000000)) return ::testing::AssertionFailure() << text << " is too far";
  return ::testing::AssertionSuccess();
}

// Parses the nominal decimal with '.' and narrows it to the Real48 form the table stores, which
// the first test compares byte for byte.
Real48 rateOf(const char* nominal) { return NarrowToReal48(ParseReal(nominal, '.')); }

// ConvertedAmountText takes the destination rate before the source rate, and the result is
// amount·to/from: 100 euros to 1936.27 at zero decimals gives 193627.
std::string convert(const std::string& amount, const char* from, const char* to, int decimals) {
  return ConvertedAmountText(amount, RateDecimalOf(rateOf(to)), RateDecimalOf(rateOf(from)), decimals, '.');
}

class ExactAmount : public ::testing::Test {
 protected:
  // Holds the regional decimal separator at '.' while each test runs, so the default-separator
  // paths of the tested code read and write '.'.
  platform::ScopedDecimalSeparator m_separator{'.'};
};

TEST_F(ExactAmount, EveryRateStandsForItsOfficialDecimal) {
  // The first kDeviseCount nominal rates are in table order, so each must narrow to exactly the
  // bytes stored in kDeviseDefinitions.
  for (std::size_t i = 0; i < kDeviseCount; ++i) {
    EXPECT_EQ(kDeviseDefinitions[i].taux, rateOf(kNominalRates[i])) << kNominalRates[i];
  }
  for (const char* nominal : kNominalRates) {
    const RateDecimal decimal = RateDecimalOf(rateOf(nominal));
    // A RateDecimal stands for digits·10^-scale, and a negative scale multiplies by a power of ten
    // instead. For example, "0.429300" must come back equal to 4293/10000.
    mpq_class value(mpz_class(std::to_string(decimal.digits), 10), powerOfTen(std::max(decimal.scale, 0)));
    if (decimal.scale < 0) value *= mpq_class(powerOfTen(-decimal.scale));
    value.canonicalize();
    EXPECT_EQ(value, decimalValue(nominal)) << nominal;
  }
}

TEST_F(ExactAmount, RandomRatesNarrowBackFromTheirDecimal) {
  std::mt19937_64 random(20260116);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    Real48 rate;
    for (auto& byte : rate.bytes) byte = static_cast<std::uint8_t>(random());
    // Only byte 0 is constrained, to 129 plus a value in -30..30; the other five bytes stay fully
    // random.
    rate.bytes[0] = static_cast<std::uint8_t>(129 + exponent(random));
    const RateDecimal decimal = RateDecimalOf(rate);
    // Below 10^14, so the chosen decimal has at most 14 significant digits.
    ASSERT_LT(decimal.digits, 100000000000000U);
    // The decimal must narrow back to the same six bytes; otherwise applying it would change the
    // rate.
    ASSERT_EQ(NarrowToReal48(decimal.value), rate) << decimal.digits << "E" << -decimal.scale;
    // A shorter decimal that narrows back would have been taken.
    if (decimal.digits % 10 == 0) ADD_FAILURE() << decimal.digits << " has a trailing zero";
  }
}

// One conversion with its exact expected text; the rates are nominal decimals, so every
// expectation follows from decimal arithmetic.
struct NamedRow {
  const char* name;
  const char* amount;
  const char* from;  // nominal rates; "1" is the euro
  const char* to;
  int decimals;
  const char* expected;
};

// francsToMarks is 100/6.55957·1.95583 = 29.8164…, giving 29.816, whereas rounding the euro first
// to 15.24 would give 29.807. halfEuroInFrancs is exactly 3.279785, a tie that goes away from zero
// to 3.27979. 10^18 has nineteen integer digits and switches to 1E18, and so does …999.995 once it
// rounds up.
constexpr NamedRow kNamedRows[] = {
    {"francsToTenThousandEurosAndFiveCents", "65596", "6.55957", "1", 2, "10000.05"},
    {"halfAMillionFrancs", "500000", "6.55957", "1", 2, "76224.51"},
    {"hundredEurosInLireNoDecimals", "100", "1", "1936.27", 0, "193627"},
    {"millionIrishPounds", "1000000", "0.787564", "1", 2, "1269738.08"},
    {"oneEuroInLireTwelveDecimals", "1", "1", "1936.27", 12, "1936.270000000000"},
    {"halfEuroInFrancsIsATie", "0.5", "1", "6.55957", 5, "3.27979"},
    {"francsToMarksThroughTheUnroundedEuro", "100", "6.55957", "1.95583", 3, "29.816"},
    {"eighteenIntegerDigits", "999999999999999999", "1", "1", 2, "999999999999999999.00"},
    {"nineteenIntegerDigits", "1000000000000000000", "1", "1", 2, "1E18"},
    {"roundsUpToNineteenDigits", "999999999999999999.995", "1", "1", 2, "1E18"},
    {"staysBelowNineteenDigits", "-999999999999999999.994", "1", "1", 2, "-999999999999999999.99"},
    {"tinyRoundsToZeroWithoutSign", "-1E-30", "6.55957", "1", 12, "0.000000000000"},
    {"zero", "0", "6.55957", "1", 2, "0.00"},
    {"exponentInTheText", "6559.57E-3", "6.55957", "1", 2, "1.00"},
    {"longText", "1000000000000000000000000000000.000000000000000000000000000000000000000000000000001E-30", "6.55957",
     "1", 12, "0.152449017237"},
    {"laterCurrencyLevToEuro", "1.95583", "1.95583", "1", 2, "1.00"},
    {"kunaToDrachma", "100", "7.53450", "340.750", 2, "4522.53"},
};

class NamedRows : public ExactAmount, public ::testing::WithParamInterface<NamedRow> {};

TEST_P(NamedRows, ShowTheExactRoundedValue) {
  const NamedRow& row = GetParam();
  EXPECT_EQ(convert(row.amount, row.from, row.to, row.decimals), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, NamedRows, ::testing::ValuesIn(kNamedRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Francs amounts whose euro value lies exactly halfway at the d-th decimal,
// and one unit of the amount's last digit below.
TEST_F(ExactAmount, TiesRoundAwayFromZeroAtEveryDecimal) {
  // tie·10^-(6+d) francs is 6.55957·12345.5·10^-d, so divided by the franc rate it is
  // 12345.5·10^-d euros, exactly halfway at d decimals, and must round to 12346·10^-d. tie-1
  // lowers the amount by one unit of its last digit, which puts the euro value just below the
  // half, so it rounds to 12345·10^-d.
  const mpz_class tie = mpz_class(655957) * 123455;  // 6.55957 * 12345.5, times 10^6
  for (int d = 0; d <= 12; ++d) {
    const std::string exponent = "E-" + std::to_string(6 + d);
    const mpq_class up = mpq_class(12346) / mpq_class(powerOfTen(d));
    const mpq_class down = mpq_class(12345) / mpq_class(powerOfTen(d));
    EXPECT_EQ(convert(tie.get_str() + exponent, "6.55957", "1", d), referenceText(up, d)) << d;
    EXPECT_EQ(convert("-" + tie.get_str() + exponent, "6.55957", "1", d), referenceText(-up, d)) << d;
    EXPECT_EQ(convert(mpz_class(tie - 1).get_str() + exponent, "6.55957", "1", d), referenceText(down, d)) << d;
  }
}

// The expectations treat kOneRate as the rate 1. 65596.5 francs over 6.55957 gives 10000.12, with
// ',' both read and written, and 1 euro times 6.55957 at zero decimals rounds to 7. A '.' in the
// amount is an error while ',' is the separator. A default RateDecimal acts as a zero source rate:
// 1/0 raises EZeroDivide and 0/0 raises EInvalidOp. 10^4931·10^38 overflows.
TEST_F(ExactAmount, ReadsTheGivenSeparatorAndKeepsTheErrors) {
  const RateDecimal franc = RateDecimalOf(kDeviseDefinitions[0].taux);
  EXPECT_EQ(ConvertedAmountText("65596,5", kOneRate, franc, 2, ','), "10000,12");
  EXPECT_EQ(ConvertedAmountText("1", franc, kOneRate, 0, ','), "7");
  EXPECT_THROW(ConvertedAmountText("65596.5", kOneRate, franc, 2, ','), EConvertError);
  EXPECT_THROW(ConvertedAmountText("1", kOneRate, RateDecimal{}, 2, '.'), EZeroDivide);
  EXPECT_THROW(ConvertedAmountText("0", kOneRate, RateDecimal{}, 2, '.'), EInvalidOp);
  EXPECT_THROW(ConvertedAmountText("1E4931", RateDecimalOf(NarrowToReal48(1E38L)), kOneRate, 2, '.'), EOverflow);
}

struct RateTextRow {
  const char* nominal;
  const char* shown;
};

TEST_F(ExactAmount, TheRateFieldShowsTheWholeRateAndApplyGetsTheSameBytes) {
  // In these rows, rates with fewer than five decimals are padded with zeros to five, longer ones
  // keep more decimals, rounded, and 1E20 takes exponent form; the separator comes from the
  // argument.
  constexpr RateTextRow kRows[] = {
      {"6.55957", "6.55957"},
      {"40.3399", "40.33990"},
      {"0.787564", "0.787564"},
      {"1936.27", "1936.27000"},
      {"0.585274", "0.585274"},
      {"0.0123456789", "0.01234568"},
      {"123.456789", "123.45679"},
      {"-2.5", "-2.50000"},
      {"0", "0.00000"},
      {"1E20", "1E20"},
  };
  for (const RateTextRow& row : kRows) EXPECT_EQ(RateText(rateOf(row.nominal), '.'), row.shown) << row.nominal;
  EXPECT_EQ(RateText(rateOf("0.787564"), ','), "0,787564");
  // Every currency's rate, applied from the field's text, is the same six bytes.
  for (const char* nominal : kNominalRates) {
    const Real48 rate = rateOf(nominal);
    // Reading the field's text back must give the same Real48, so applying an untouched field
    // leaves the stored rate as it was.
    EXPECT_EQ(NarrowToReal48(ParseReal(RateText(rate, '.'), '.')), rate) << nominal;
  }
}

// The window's two procedures on a seeded table of random amounts (0 to 10^15
// with 0 to 6 decimals, a quarter negative), every pair of currencies and 0 to
// 12 decimals: the main, euro and destination fields against the reference.
class RandomConversions : public ExactAmount {
 protected:
  struct Amount {
    std::string text;
    mpq_class value;
  };

  // Draws up to 15 integer digits, leading zeros allowed, uses "0" when none were drawn, adds 0 to
  // 6 decimals and puts a "-" on about one amount in four. The exact value is read from the same
  // text.
  Amount randomAmount() {
    const int integerDigits = std::uniform_int_distribution<int>(0, 15)(m_random);
    const int decimals = std::uniform_int_distribution<int>(0, 6)(m_random);
    std::string text;
    for (int i = 0; i < integerDigits; ++i) text.push_back(static_cast<char>('0' + m_random() % 10));
    if (text.empty()) text = "0";
    if (decimals > 0) {
      text.push_back('.');
      for (int i = 0; i < decimals; ++i) text.push_back(static_cast<char>('0' + m_random() % 10));
    }
    if (m_random() % 4 == 0) text.insert(0, "-");
    return {text, decimalValue(text)};
  }

  // Where the exact result needs 19 or more integer digits, the field must be an exponent text
  // close to it; otherwise it must equal the reference character for character. A failing ASSERT
  // returns only from this helper, so the caller's loop goes on to the next case.
  void expectField(const std::string& shown, const mpq_class& exact, int decimals, const std::string& what) {
    const std::string expected = referenceText(exact, decimals);
    if (expected.empty()) {
      ASSERT_TRUE(isExponentTextOf(shown, exact)) << what;
    } else {
      ASSERT_EQ(shown, expected) << what;
    }
  }

  // The fixed seed makes every run draw the same cases. m_currency picks any of the 22 rates, the
  // euro's own "1" included.
  std::mt19937_64 m_random{16};
  std::uniform_int_distribution<std::size_t> m_currency{0, kNominalRates.size() - 1};
  std::uniform_int_distribution<int> m_decimals{0, 12};
};

TEST_F(RandomConversions, FromTheMainCurrency) {
  for (int i = 0; i < 100000; ++i) {
    const Amount amount = randomAmount();
    const char* main = kNominalRates[m_currency(m_random)];
    const char* dest = kNominalRates[m_currency(m_random)];
    const int d = m_decimals(m_random);
    TSettings settings{"main", "dest", rateOf(main), rateOf(dest)};
    // The amount goes in the first field and the decimals count, as text, in the fifth.
    TEuroFields fields{amount.text, "", "", "", std::to_string(d)};
    EdFrancsKeyUp(fields, settings);
    const std::string what = amount.text + " " + main + " -> " + dest + " d=" + std::to_string(d);
    // Both expectations start from the exact unrounded euro value, so the destination field must
    // not be derived from the rounded euro text.
    expectField(fields.EdEuros, amount.value / decimalValue(main), d, what + " (euros)");
    expectField(fields.EdDevDest, amount.value * decimalValue(dest) / decimalValue(main), d, what + " (dest)");
  }
}

TEST_F(RandomConversions, FromEuros) {
  for (int i = 0; i < 100000; ++i) {
    const Amount amount = randomAmount();
    const char* main = kNominalRates[m_currency(m_random)];
    const char* dest = kNominalRates[m_currency(m_random)];
    const int d = m_decimals(m_random);
    TSettings settings{"main", "dest", rateOf(main), rateOf(dest)};
    // The amount is typed in the second field this time; EdEurosKeyUp must fill both the main and
    // the destination field from the exact euro amount.
    TEuroFields fields{"", amount.text, "", "", std::to_string(d)};
    EdEurosKeyUp(fields, settings);
    const std::string what = amount.text + " EUR -> " + main + " / " + dest + " d=" + std::to_string(d);
    expectField(fields.EdFrancs, amount.value * decimalValue(main), d, what + " (main)");
    expectField(fields.EdDevDest, amount.value * decimalValue(dest), d, what + " (dest)");
  }
}

}  // namespace
}  // namespace tavelo
