// The amount rule, one table per locale: each text is given to the converter
// as a line of standard input, and its answer is either the exact conversion
// of the value the table says it means (GMP, rounded half away from zero) or
// a refusal naming the text and the reason. No text may give another number.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/convert/convert_runner.h"

namespace tavelo {
namespace {

struct AmountCase {
  const char* text;
  const char* value;   // the number it means, written plainly; nullptr: refused
  const char* reason;  // for a refusal: a part of the message
};

// The exact euros of `decimal` French francs with two decimals, written with `mark`.
std::string exactEuros(const std::string& decimal, char mark) {
  mpq_class amount;
  std::string digits;
  long scale = 0;
  bool fraction = false;
  for (const char c : decimal) {
    if (c == '.') {
      fraction = true;
    } else {
      digits += c;
      if (fraction && c != '-') ++scale;
    }
  }
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(scale));
  amount = mpq_class(mpz_class(digits, 10), power);
  const mpq_class euros = amount / mpq_class(655957, 100000) * 100;
  // Half away from zero: floor(|x| + 1/2), the sign put back.
  const mpq_class magnitude = abs(euros) + mpq_class(1, 2);
  const mpz_class cents = mpz_class(magnitude.get_num() / magnitude.get_den());
  std::string text = cents.get_str();
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  text.insert(text.size() - 2, 1, mark);
  if (euros < 0 && cents != 0) text.insert(0, "-");
  return text;
}

struct LocaleTable {
  const char* name;
  const char* locale;
  char mark;  // the locale's decimal mark, as the results are written
  std::vector<std::string> options;
  std::vector<AmountCase> cases;
};

const LocaleTable kTables[] = {
    {"C",
     "C.UTF-8",
     '.',
     {},
     {
         {"100", "100", nullptr},
         {"0.75", "0.75", nullptr},
         {"12,5", "12.5", nullptr},  // not three digits: only a decimal mark
         {",5", "0.5", nullptr},
         {"12345,678", "12345.678", nullptr},  // four digits before: not a group
         {"0,500", "0.500", nullptr},          // a group never starts with 0
         {"1.000", "1.000", nullptr},          // the locale's mark
         {"1,000", nullptr, "ambiguous, it could be 1000 or 1.000; write one of them, or use --decimal-mark"},
         {"-2,500", nullptr, "ambiguous, it could be -2500 or -2.500"},
         {"1,000.50", "1000.50", nullptr},
         {"1.000,50", "1000.50", nullptr},
         {"1 000,50", "1000.50", nullptr},
         {"1\u00A0000,50", "1000.50", nullptr},
         {"1\u202F000.50", "1000.50", nullptr},
         {"1'000.50", "1000.50", nullptr},
         {"1 000", "1000", nullptr},
         {"1 000,500", "1000.500", nullptr},  // a space groups: the comma is the decimal mark
         {"1,000,000", "1000000", nullptr},
         {"-1,234.5", "-1234.5", nullptr},
         {" 6.55957 ", "6.55957", nullptr},
         {"1,5E3", "1500", nullptr},
         {".", nullptr, "it has no digit"},
         {"-", nullptr, "it has no digit"},
         {"E5", nullptr, "it has no digit"},
         {"1.2.3", nullptr, "groups of thousands have three digits"},
         {"1,00,000", nullptr, "groups of thousands have three digits"},
         {"1234,567.5", nullptr, "groups of thousands have three digits"},
         {"1 000.000,5", nullptr, "it mixes group separators"},
         {"1,000.5.0", nullptr, "it has more than one decimal mark '.'"},
         {"1,,5", nullptr, "a group separator stands where a digit should be"},
         {"12a", nullptr, "'a' is not part of a number"},
         {"1E", nullptr, "its exponent has no digit"},
     }},
    {"French",
     "fr_FR.UTF-8",
     ',',
     {},
     {
         {"100,50", "100.50", nullptr},
         {"1,000", "1.000", nullptr},  // the locale's mark
         {"1.000", nullptr, "ambiguous, it could be 1000 or 1,000"},
         {"12.5", "12.5", nullptr},
         {"1\u202F000,50", "1000.50", nullptr},
         {"1\u00A0000", "1000", nullptr},
         {"1.000,50", "1000.50", nullptr},
         {"1.000.000", "1000000", nullptr},
         {"0.750", "0.750", nullptr},
         {"1 000 000,5", "1000000.5", nullptr},
         {"1 0000", nullptr, "groups of thousands have three digits"},
         {",", nullptr, "it has no digit"},
     }},
    {"German",
     "de_DE.UTF-8",
     ',',
     {},
     {
         {"1.234,56", "1234.56", nullptr},
         {"1,000", "1.000", nullptr},
         {"2.500", nullptr, "ambiguous, it could be 2500 or 2,500"},
         {"2.50", "2.50", nullptr},
         {"1'000,5", "1000.5", nullptr},
         {"1.000.000,5", "1000000.5", nullptr},
         {"1,000.5", "1000.5", nullptr},  // the last mark is the decimal one
         {"1.2,3", nullptr, "groups of thousands have three digits"},
     }},
    // --decimal-mark makes one mark the only decimal mark, whatever the locale.
    {"CommaForced",
     "C.UTF-8",
     '.',
     {"--decimal-mark", ","},
     {
         {"1.000", "1000", nullptr},
         {"1,000", "1.000", nullptr},
         {"1.000,5", "1000.5", nullptr},
         {"12.5", nullptr, "groups of thousands have three digits"},
         {"1,000.5", nullptr, "a group separator follows the decimal mark"},
     }},
    {"PointForcedInGerman",
     "de_DE.UTF-8",
     ',',
     {"--decimal-mark=."},
     {
         {"1.000", "1.000", nullptr},
         {"1,000", "1000", nullptr},
         {"1,000.25", "1000.25", nullptr},
         {"1,5", nullptr, "groups of thousands have three digits"},
     }},
};

class AmountRule : public ::testing::TestWithParam<LocaleTable> {};

TEST_P(AmountRule, EveryTextGivesItsExactValueOrIsRefused) {
  const LocaleTable& table = GetParam();
  std::string input;
  std::string expectedErr;
  std::vector<std::string> args = table.options;
  args.push_back("FRF");
  bool refused = false;
  for (std::size_t i = 0; i < table.cases.size(); ++i) {
    input += std::string(table.cases[i].text) + "\n";
    refused = refused || table.cases[i].value == nullptr;
  }

  const testing::ChildRun run = testing::runConverter(args, input, table.locale);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, refused ? 1 : 0) << run.err;
  const std::vector<std::string> lines = testing::linesOf(run.out);
  ASSERT_EQ(lines.size(), table.cases.size()) << run.out;
  for (std::size_t i = 0; i < table.cases.size(); ++i) {
    const AmountCase& c = table.cases[i];
    const std::string prefix = "tavelo-convert: line " + std::to_string(i + 1) + ": '";
    const std::size_t message = run.err.find(prefix);
    if (c.value != nullptr) {
      EXPECT_EQ(lines[i], exactEuros(c.value, table.mark)) << "'" << c.text << "'";
      EXPECT_EQ(message, std::string::npos) << "'" << c.text << "': " << run.err;
      continue;
    }
    EXPECT_EQ(lines[i], "") << "'" << c.text << "' was refused, yet a number was written";
    ASSERT_NE(message, std::string::npos) << "'" << c.text << "': " << run.err;
    const std::string said = run.err.substr(message, run.err.find('\n', message) - message);
    EXPECT_NE(said.find("' is not an amount: " + std::string(c.reason)), std::string::npos) << said;
  }
}

// An argument follows the same rule, and its message escapes what the
// terminal's character set cannot show.
TEST(AmountRuleArgument, IsReadAndRefusedAsALineIs) {
  const testing::ChildRun grouped = testing::runConverter({"1\u202F000,50", "FRF"}, "");
  EXPECT_EQ(grouped.exitCode, 0) << grouped.err;
  EXPECT_EQ(grouped.out, exactEuros("1000.50", '.') + "\n");
  const testing::ChildRun ambiguous = testing::runConverter({"1,000", "FRF"}, "");
  EXPECT_EQ(ambiguous.exitCode, 1);
  EXPECT_EQ(ambiguous.out, "");
  EXPECT_EQ(ambiguous.err,
            "tavelo-convert: '1,000' is not an amount: ambiguous, it could be 1000 or 1.000; write one of them, or use "
            "--decimal-mark\n");
  const testing::ChildRun ascii = testing::runConverter({"1\u202F00", "FRF"}, "", "C");
  EXPECT_EQ(ascii.exitCode, 1);
  EXPECT_EQ(ascii.err, "tavelo-convert: '1\\u{202F}00' is not an amount: groups of thousands have three digits\n");
}

INSTANTIATE_TEST_SUITE_P(Locales, AmountRule, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<LocaleTable>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo
