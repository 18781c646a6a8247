/*
 * Drives the francs-to-euros and euros-to-francs key-up conversions. Each test uses a fields
 * record whose five texts are, in aggregate order, the main amount, the euro amount, the
 * destination amount, the rate and the decimals, plus a settings record with the stored rates.
 * Each test fills the texts, calls one conversion, and checks which fields were rewritten and with
 * what text. The fixture forces '.' as the decimal separator for its whole life, and run() turns a
 * thrown library Exception into its message so errors compare as strings.
 */
#include "app/core/conversions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/currency_table.h"
#include "app/number/exceptions.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

// The destination field's text while no destination currency is chosen. Conversions without a
// destination rate must leave it as it is.
constexpr const char* kNoSelection = "      NO SELECTION";

class Conversions : public ::testing::Test {
 protected:
  // m_separator is declared first, so '.' is in force before any other member is built and until
  // the end of the test.
  Conversions() : m_separator('.') {
    settings = DefaultSettings();
    fields.EdDevDest = kNoSelection;
    fields.EdTaux = "6.55957";
    fields.SpinEdArrondi = "2";
  }

  // Runs a procedure and returns the message it threw, or "".
  std::string run(const std::function<void()>& step) {
    // Returns "" when the step completes. Only the library's Exception is caught, so any other
    // throw still fails the test.
    try {
      step();
      return "";
    } catch (const Exception& e) {
      return e.what();
    }
  }

  platform::ScopedDecimalSeparator m_separator;
  TSettings settings;
  TEuroFields fields;
};

// name becomes the suffix of the generated test name. amount and decimals are typed into the
// fields, and expected is the text the other field must show.
struct AmountCase {
  const char* name;
  const char* amount;
  const char* decimals;
  const char* expected;
};

class FromFrancs : public Conversions, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(FromFrancs, ShowsTheEuroAmount) {
  fields.EdFrancs = GetParam().amount;
  fields.SpinEdArrondi = GetParam().decimals;
  EdFrancsKeyUp(fields, settings);
  EXPECT_EQ(fields.EdEuros, GetParam().expected);
  EXPECT_EQ(fields.EdDevDest, kNoSelection) << "no destination chosen: left as it was";
}

// Worked rows: 100 / 6.55957 = 15.2449… shows "15.24" with 2 decimals. -0.01 gives -0.0015…, which
// rounds to "0.00" with no minus sign. A decimals text that is not a number shows no decimals
// ("15"). A value of 99 is not capped at 2 and gives the longer "15.244901723741".
INSTANTIATE_TEST_SUITE_P(Table, FromFrancs,
                         ::testing::Values(AmountCase{"hundred", "100", "2", "15.24"},
                                           AmountCase{"million", "1000000", "2", "152449.02"},
                                           AmountCase{"tenMillion", "10000000", "2", "1524490.17"},
                                           AmountCase{"tenMillionThreeDecimals", "10000000", "3", "1524490.172"},
                                           AmountCase{"tenThousandEurosAndFiveCents", "65596", "2", "10000.05"},
                                           AmountCase{"halfAMillion", "500000", "2", "76224.51"},
                                           AmountCase{"smallNegativeHasNoSign", "-0.01", "2", "0.00"},
                                           AmountCase{"oneNoDecimals", "1", "0", "0"},
                                           AmountCase{"rate", "6.55957", "2", "1.00"},
                                           AmountCase{"spinNotANumber", "100", "x", "15"},
                                           AmountCase{"spinAboveRange", "100", "99", "15.244901723741"},
                                           AmountCase{"negative", "-100", "2", "-15.24"}),
                         [](const auto& row) { return std::string(row.param.name); });

class FromEuros : public Conversions, public ::testing::WithParamInterface<AmountCase> {};

TEST_P(FromEuros, ShowsTheMainAmount) {
  fields.EdEuros = GetParam().amount;
  fields.SpinEdArrondi = GetParam().decimals;
  EdEurosKeyUp(fields, settings);
  EXPECT_EQ(fields.EdFrancs, GetParam().expected);
}

// Multiplying by 6.55957: 1 gives "6.56". 0.5 gives 3.279785, which rounds away from zero to
// "3.27979", and -0.5 gives "-3.27979", the same digits with the sign kept.
INSTANTIATE_TEST_SUITE_P(Table, FromEuros,
                         ::testing::Values(AmountCase{"one", "1", "2", "6.56"},
                                           AmountCase{"hundred", "100", "2", "655.96"},
                                           AmountCase{"million", "1000000", "2", "6559570.00"},
                                           AmountCase{"tieAtFiveDecimals", "0.5", "5", "3.27979"},
                                           AmountCase{"negativeTie", "-0.5", "5", "-3.27979"}),
                         [](const auto& row) { return std::string(row.param.name); });

// 100 francs is 15.2449017… euros, and 15.2449017 × 1.95583 = 29.8164, so "29.816". The rounded
// 15.245 would give 29.8166 and "29.817", so the destination must be worked out from the unrounded
// euros.
TEST_F(Conversions, DestinationComesFromTheUnroundedEuroAmount) {
  settings.DevDestTaux = kDeviseDefinitions[2].taux;  // GERMAN Mark
  fields.SpinEdArrondi = "3";
  fields.EdFrancs = "100";
  EdFrancsKeyUp(fields, settings);
  EXPECT_EQ(fields.EdEuros, "15.245");
  EXPECT_EQ(fields.EdDevDest, "29.816");

  fields.EdEuros = "1";
  EdEurosKeyUp(fields, settings);
  EXPECT_EQ(fields.EdFrancs, "6.560");
  EXPECT_EQ(fields.EdDevDest, "1.956");
}

TEST_F(Conversions, EmptyingTheMainAmountEmptiesAllThreeAndEmptyingEurosNothing) {
  // The main amount is empty, so the euro and destination fields are both emptied.
  fields = {"", "15.24", "29.81", "6.55957", "2"};
  EdFrancsKeyUp(fields, settings);
  EXPECT_EQ(fields.EdEuros, "");
  EXPECT_EQ(fields.EdDevDest, "");

  // An empty euro amount is not converted, and the main and destination fields keep their texts.
  fields = {"100", "", "29.81", "6.55957", "2"};
  EdEurosKeyUp(fields, settings);
  EXPECT_EQ(fields.EdFrancs, "100");
  EXPECT_EQ(fields.EdDevDest, "29.81");
}

TEST_F(Conversions, ABadAmountRaisesTheConversionErrorWithTheWholeTextAndWritesNothing) {
  // Each text fails as a whole: two marks, an inner blank, a comma while '.' is the separator,
  // letters, and a lone blank. The message quotes the text, and no field is overwritten.
  for (const char* text : {"1.2.3", "12 345", "1,5", "abc", " "}) {
    fields = {text, "old", "dest", "6.55957", "2"};
    EXPECT_EQ(run([&] { EdFrancsKeyUp(fields, settings); }),
              "'" + std::string(text) + "' is not a valid floating point value");
    EXPECT_EQ(fields.EdEuros, "old");
    EXPECT_EQ(fields.EdDevDest, "dest");

    fields = {"main", text, "dest", "6.55957", "2"};
    EXPECT_EQ(run([&] { EdEurosKeyUp(fields, settings); }),
              "'" + std::string(text) + "' is not a valid floating point value");
    EXPECT_EQ(fields.EdFrancs, "main");
  }
}

TEST_F(Conversions, AZeroRateRaisesBeforeAnyFieldIsWritten) {
  // Both the stored rate and the rate text are zero. 100 / 0 raises division by zero, and 0 / 0
  // raises an invalid operation.
  settings.FFTaux = Real48{};
  fields = {"100", "old", "dest", "0", "2"};
  EXPECT_EQ(run([&] { EdFrancsKeyUp(fields, settings); }), "Floating point division by zero");
  fields.EdFrancs = "0";
  EXPECT_EQ(run([&] { EdFrancsKeyUp(fields, settings); }), "Invalid floating point operation");
  EXPECT_EQ(fields.EdEuros, "old");
  EXPECT_EQ(fields.EdDevDest, "dest");
}

TEST_F(Conversions, OverflowInTheDestinationStepKeepsTheEuroAmountAlreadyWritten) {
  // 1E4931 euros × 6.56 still fits in a long double, so the main amount is written. Multiplying by
  // the 1E38 destination rate then overflows, so the destination keeps its old text.
  settings.DevDestTaux = NarrowToReal48(1E38L);
  fields = {"main", "1E4931", "dest", "6.55957", "2"};
  EXPECT_EQ(run([&] { EdEurosKeyUp(fields, settings); }), "Floating point overflow");
  EXPECT_NE(fields.EdFrancs, "main") << "the main amount was written before the error";
  EXPECT_EQ(fields.EdDevDest, "dest");
}

// Only the three amounts are emptied, while the rate and decimals texts remain.
TEST_F(Conversions, ClearAmountsEmptiesTheThreeAmountFieldsOnly) {
  fields = {"1", "2", "3", "6.55957", "2"};
  ClearAmounts(fields);
  EXPECT_EQ(fields.EdFrancs, "");
  EXPECT_EQ(fields.EdEuros, "");
  EXPECT_EQ(fields.EdDevDest, "");
  EXPECT_EQ(fields.EdTaux, "6.55957");
  EXPECT_EQ(fields.SpinEdArrondi, "2");
}

}  // namespace
}  // namespace tavelo
