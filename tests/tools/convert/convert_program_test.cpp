// tavelo-convert run as a child process: its answers, its errors and exit
// statuses, the regional decimal symbol, and agreement with the window's own
// conversions. Every run has a private home whose settings file holds a rate
// that does not parse: the converter must neither read it nor write anything.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/conversions.h"
#include "app/core/currency_table.h"
#include "app/core/globale.h"
#include "platform/decimal_separator.h"
#include "tests/support/child_process.h"
#include "tests/support/directory_listing.h"
#include "tests/support/temporary_directory.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCodes =
    "FRF BEF DEM ESP IEP ITL LUF NLG ATS PTE FIM GRD SIT CYP MTL SKK EEK LVL LTL HRK BGN EUR";

// A locale whose decimal symbol is ",", compiled once into the build tree (a
// second test at the same time finds it there or compiles its own copy).
std::string commaLocaleDir() {
  // TAVELO_TEST_LOCALE_DIR comes from the build. The returned directory is meant for LOCPATH,
  // where the C library looks for fr_FR.UTF-8/LC_NUMERIC.
  const fs::path dir = TAVELO_TEST_LOCALE_DIR;
  const fs::path locale = dir / "fr_FR.UTF-8";
  // A compiled locale that is already there is reused. The presence of LC_NUMERIC, the only
  // category these tests rely on, is taken as proof that the whole locale is present.
  if (fs::exists(locale / "LC_NUMERIC")) return dir.string();
  fs::create_directories(dir);
  // The staging directory carries the process id. Two test processes compiling at the same time
  // each build their own tree, and neither writes into the final name directly.
  const fs::path staging = dir / ("staging-" + std::to_string(::getpid()));
  fs::remove_all(staging);
  const std::string command = "localedef -i fr_FR -f UTF-8 '" + staging.string() + "' 2>/dev/null";
  // localedef's messages are discarded. If it fails, nothing is renamed and the directory is still
  // returned, so the failure shows up in the caller's ASSERT with its hint about the locales
  // package.
  if (std::system(command.c_str()) == 0) {
    std::error_code ignored;
    fs::rename(staging, locale, ignored);  // fails harmlessly when another test was first
  }
  // Removes the staging tree when the rename failed or localedef left partial output. After a
  // successful rename the tree no longer exists and this does nothing.
  fs::remove_all(staging);
  return dir.string();
}

// A private home, configuration and working directory.
class ConvertProgram : public ::testing::Test {
 protected:
  // Each test gets fresh config and work directories inside its own temporary tree. The settings
  // file is written before any run, so the snapshot taken in convert already counts it.
  void SetUp() override {
    fs::create_directories(m_home / "config");
    fs::create_directories(m_home / "work");
    std::ofstream(m_home / "config" / "Tavelo.ini") << "[Param]\nLabelDevise=NOT READ\nFFTaux=abc\n";
  }

  // Runs the converter; checks that nothing was written in its home.
  testing::ChildRun convert(std::vector<std::string> args, const std::string& locale = "C.UTF-8",
                            const std::string& localeDir = "", const std::string& input = "/dev/null") {
    // The program path is put first, as argv[0]. args is taken by value, so the caller's vector is
    // left as it was.
    args.insert(args.begin(), TAVELO_CONVERT);
    // The environment is built from nothing: only PATH, the locale, HOME and XDG_CONFIG_HOME reach
    // the converter, and no variable comes from the machine running the tests.
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=" + locale, "HOME=" + m_home.string(),
                                            "XDG_CONFIG_HOME=" + (m_home / "config").string()};
    // LOCPATH is set only when a compiled locale directory is given, so the default C.UTF-8 runs
    // do without it.
    if (!localeDir.empty()) environment.push_back("LOCPATH=" + localeDir);
    // Names are snapshotted before the run and compared after it. Only names are compared, not
    // file contents.
    const auto before = listing();
    // The child runs in the work directory with a 60 second limit. input becomes its standard
    // input; the default /dev/null gives an immediate end of file.
    testing::ChildRun run = testing::runChild(args, environment, (m_home / "work").string(), 60s, input);
    // EXPECT rather than ASSERT, so the caller still gets the run back and can report its own
    // mismatches.
    EXPECT_TRUE(run.finished) << "the converter did not end";
    EXPECT_EQ(listing(), before) << "the converter wrote a file";
    return run;
  }

  // Runs the converter with `text` on its standard input.
  testing::ChildRun convertInput(std::vector<std::string> args, const std::string& text,
                                 const std::string& locale = "C.UTF-8", const std::string& localeDir = "") {
    // The input file is written into the home before convert takes its snapshot, so it counts as
    // already present and not as something the converter wrote. A second call in the same test
    // overwrites this file.
    const fs::path file = m_home / "input";
    std::ofstream(file, std::ios::binary) << text;
    return convert(std::move(args), locale, localeDir, file.string());
  }

 private:
  // Lists the home's top level and its config and work directories, one level each. Each name gets
  // its directory as a prefix, for example "/input" or "config/Tavelo.ini". Sorting makes the
  // comparison independent of the order the directory returns.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const char* sub : {"", "config", "work"}) {
      for (const std::string& name : testing::namesIn((m_home / sub).string())) names.push_back(sub + ("/" + name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // m_tree is declared before m_home, so it is constructed first and m_home can copy its path.
  // Swapping the two declarations would read an unconstructed member.
  testing::TemporaryDirectory m_tree{"tavelo-convert"};
  fs::path m_home = m_tree.path();
};

// --- Answers and errors, row by row.

struct Row {
  // Becomes the test's name through the generator passed to INSTANTIATE_TEST_SUITE_P, so it must
  // be unique and made only of letters and digits.
  const char* name;
  std::vector<std::string> args;
  // The exit status expected. In this table, usage errors give 2, an amount that cannot be read
  // gives 1, and success gives 0.
  int status;
  std::string out;
  std::string err;  // exact, or the first line when `usage` is set
  // When set, only standard error's first line is compared, and the rest must contain kCodes.
  // Every row here that sets it expects status 2.
  bool usage = false;
  const char* locale = "C.UTF-8";
};

// Each row is one run with /dev/null as input. Rows without usage compare standard error whole,
// trailing newline included, which is why their err strings end in "\n" and the usage ones do not.
const Row kRows[] = {
    {"FrancsToEuros", {"100", "FRF"}, 0, "15.24\n", ""},
    {"LargeAmountKeepsItsCents", {"1000000", "FRF"}, 0, "152449.02\n", ""},
    {"TenMillionInFixedForm", {"10000000", "FRF"}, 0, "1524490.17\n", ""},
    {"ThreeDecimals", {"--decimals", "3", "10000000", "FRF"}, 0, "1524490.172\n", ""},
    {"TenThousandEurosAndFiveCents", {"65596", "FRF"}, 0, "10000.05\n", ""},
    {"LireAtNoDecimals", {"--decimals", "0", "100", "EUR", "ITL"}, 0, "193627\n", ""},
    {"TieRoundsAwayFromZero", {"--decimals=5", "0.5", "EUR", "FRF"}, 0, "3.27979\n", ""},
    {"NineteenIntegerDigits", {"1E18", "EUR", "EUR"}, 0, "1E18\n", ""},
    {"OwnRate", {"--rate", "0.787564", "1000000", "OWN"}, 0, "1269738.08\n", ""},
    {"OwnRateWithACommaAsDestination", {"--rate=0,787564", "100", "EUR", "own"}, 0, "78.76\n", ""},
    {"LaterCurrencies", {"100", "HRK", "GRD"}, 0, "4522.53\n", ""},
    {"BulgarianLev", {"1.95583", "BGN"}, 0, "1.00\n", ""},
    {"OwnWithoutRate", {"100", "OWN"}, 2, "", "tavelo-convert: unknown currency 'OWN'", true},
    {"BadRate",
     {"--rate", "x", "1", "OWN"},
     2,
     "",
     "tavelo-convert: --rate takes a positive amount; 'x' is not an amount: 'x' is not part of a number",
     true},
    {"ZeroRate", {"--rate", "0", "1", "OWN"}, 2, "", "tavelo-convert: --rate takes a positive amount, not '0'", true},
    {"NegativeRate",
     {"--rate=-6.55957", "1", "OWN"},
     2,
     "",
     "tavelo-convert: --rate takes a positive amount, not '-6.55957'",
     true},
    // The rate is used as written, to its fourteenth significant digit (six bytes
    // would make it 1).
    {"RateUsedAsWritten",
     {"--decimals", "12", "--rate", "1.0000000000001", "1E12", "OWN"},
     0,
     "999999999999.900000000000\n",
     ""},
    {"GroupedRate", {"--rate", "1,936.27", "100", "EUR", "OWN"}, 0, "193627.00\n", ""},
    {"HeaderWithoutCsv", {"--header", "FRF"}, 2, "", "tavelo-convert: --header goes with --csv", true},
    {"DelimiterWithoutCsv", {"--delimiter", ";", "FRF"}, 2, "", "tavelo-convert: --delimiter goes with --csv", true},
    {"BadDelimiter",
     {"--csv", "1", "--delimiter", ":", "FRF"},
     2,
     "",
     "tavelo-convert: --delimiter takes ',', ';', tab or '|', not ':'",
     true},
    {"ColumnNameWithoutHeader",
     {"--csv", "Amount", "FRF"},
     2,
     "",
     "tavelo-convert: --csv 'Amount': a column is named only with --header",
     true},
    {"JsonWithoutList", {"--json", "1", "FRF"}, 2, "", "tavelo-convert: --json goes with --list", true},
    {"NoDecimals", {"--decimals=0", "1", "FRF"}, 0, "0\n", ""},
    {"EurosToFrancs", {"100", "EUR", "FRF"}, 0, "655.96\n", ""},
    {"FrancsToMarksThroughTheEuro", {"--decimals", "3", "100", "FRF", "DEM"}, 0, "29.816\n", ""},
    {"LabelsInAnyLetterCase", {"--decimals", "3", "100", "french FRANCS", "German mark"}, 0, "29.816\n", ""},
    {"CodesInAnyLetterCase", {"6.55957", "frf", "eur"}, 0, "1.00\n", ""},
    {"NegativeAmount", {"-100", "FRF"}, 0, "-15.24\n", ""},
    {"AmountAfterDoubleDash", {"--", "-100", "FRF"}, 0, "-15.24\n", ""},
    {"OptionAfterTheAmount", {"100", "FRF", "--decimals", "1"}, 0, "15.2\n", ""},
    {"UnparsableAmount",
     {"1.2.3", "FRF"},
     1,
     "",
     "tavelo-convert: '1.2.3' is not an amount: groups of thousands have three digits\n"},
    {"EmptyAmount", {"", "FRF"}, 1, "", "tavelo-convert: '' is not an amount: it has no digit\n"},
    {"MarkAlone", {".", "FRF"}, 1, "", "tavelo-convert: '.' is not an amount: it has no digit\n"},
    {"CommaInTheCLocale", {"1,5", "FRF"}, 0, "0.23\n", ""},
    {"ControlCharactersShownEscaped",
     {"1\x1B[2J\\", "FRF"},
     1,
     "",
     "tavelo-convert: '1\\x1B[2J\\\\' is not an amount: '\\x1B' is not part of a number\n"},
    {"ControlCharactersInACurrency",
     {"1", "\x1B]0;x\x07"},
     2,
     "",
     "tavelo-convert: unknown currency '\\x1B]0;x\\x07'",
     true},
    {"AccentedAmountQuotedWhole",
     {"1\xC3\xA9", "FRF"},
     1,
     "",
     "tavelo-convert: '1\xC3\xA9' is not an amount: '\xC3\xA9' is not part of a number\n"},
    // An ASCII terminal gets what it cannot show escaped, never raw bytes or "?".
    {"AccentedAmountOnAnAsciiTerminal",
     {"1\xC3\xA9", "FRF"},
     1,
     "",
     "tavelo-convert: '1\\u{E9}' is not an amount: '\\u{E9}' is not part of a number\n",
     false,
     "C"},
    {"Overflow", {"1E4931", "EUR", "ITL"}, 1, "", "tavelo-convert: Floating point overflow.\n"},
    {"UnknownCurrency", {"100", "XYZ"}, 2, "", "tavelo-convert: unknown currency 'XYZ'", true},
    {"UnknownDestination", {"100", "FRF", "USD"}, 2, "", "tavelo-convert: unknown currency 'USD'", true},
    {"UnknownOption", {"--round", "100", "FRF"}, 2, "", "tavelo-convert: unknown option '--round'", true},
    {"DecimalsAboveTwelve",
     {"--decimals", "13", "1", "FRF"},
     2,
     "",
     "tavelo-convert: --decimals takes a number from 0 to 12, not '13'",
     true},
    {"DecimalsMissing",
     {"1", "FRF", "--decimals"},
     2,
     "",
     "tavelo-convert: --decimals needs a number from 0 to 12",
     true},
    {"NoCurrency", {"100"}, 2, "", "tavelo-convert: give [AMOUNT] FROM and, if you like, TO", true},
    {"TooManyOperands",
     {"100", "FRF", "DEM", "ITL"},
     2,
     "",
     "tavelo-convert: give [AMOUNT] FROM and, if you like, TO",
     true},
    {"CsvWithAnAmount",
     {"--csv", "1", "100", "FRF"},
     2,
     "",
     "tavelo-convert: --csv reads the amounts from standard input",
     true},
    {"List",
     {"--list"},
     0,
     "FRF  FRENCH Francs         6.55957  1999\n"
     "BEF  BELGIUM Francs       40.33990  1999\n"
     "DEM  GERMAN Mark           1.95583  1999\n"
     "ESP  SPANISH Peseta      166.38600  1999\n"
     "IEP  IRISH Pound          0.787564  1999\n"
     "ITL  ITALIAN Lire       1936.27000  1999\n"
     "LUF  LUXEMBOURG Francs    40.33990  1999\n"
     "NLG  Florin HOLLAND        2.20371  1999\n"
     "ATS  Schill.AUTRICHE      13.76030  1999\n"
     "PTE  Escudo PORTUGAL     200.48200  1999\n"
     "FIM  FINLAND Mark          5.94573  1999\n"
     "GRD  GREEK Drachma       340.75000  2001\n"
     "SIT  SLOVENIAN Tolar     239.64000  2007\n"
     "CYP  CYPRUS Pound         0.585274  2008\n"
     "MTL  MALTESE Lira          0.42930  2008\n"
     "SKK  SLOVAK Koruna        30.12600  2009\n"
     "EEK  ESTONIAN Kroon       15.64660  2011\n"
     "LVL  LATVIAN Lats         0.702804  2014\n"
     "LTL  LITHUANIAN Litas      3.45280  2015\n"
     "HRK  CROATIAN Kuna         7.53450  2023\n"
     "BGN  BULGARIAN Lev         1.95583  2026\n"
     "EUR  euro                  1.00000  -\n",
     ""},
};

// Derives from the fixture, so every row gets its own private home and the no-write check, with
// the Row as its parameter.
class ConvertRows : public ConvertProgram, public ::testing::WithParamInterface<Row> {};

TEST_P(ConvertRows, AnswersWithItsStatus) {
  const Row& row = GetParam();
  const testing::ChildRun run = convert(row.args, row.locale);
  // Standard error is printed on a wrong status to show what the converter complained about.
  EXPECT_EQ(run.exitCode, row.status) << run.err;
  EXPECT_EQ(run.out, row.out);
  if (!row.usage) {
    EXPECT_EQ(run.err, row.err);
    return;
  }
  // Compares the text before the first newline. If standard error has no newline, find returns
  // npos and the whole string is compared.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), row.err);
  // The usage must name the codes in kCodes order, separated by single spaces.
  EXPECT_NE(run.err.find(kCodes), std::string::npos) << "the usage names the valid codes:\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertRows, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

TEST_F(ConvertProgram, HelpAndVersionGoToStandardOutput) {
  const testing::ChildRun help = convert({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 can only match at the start, so this checks that the output begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: tavelo-convert [OPTIONS] [AMOUNT] FROM [TO]\n", 0), 0U) << help.out;
  EXPECT_NE(help.out.find(kCodes), std::string::npos);
  EXPECT_EQ(help.err, "");
  const testing::ChildRun version = convert({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // TAVELO_VERSION is a string literal from the build, joined to the surrounding literals at
  // compile time.
  EXPECT_EQ(version.out, "tavelo-convert " TAVELO_VERSION "\n");
}

// --list --json: every currency, with its rate as written and its year.
TEST_F(ConvertProgram, ListsTheCurrenciesAsJson) {
  const testing::ChildRun run = convert({"--list", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing, so the
  // is_array ASSERT fails and prints the raw output.
  const nlohmann::json list = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << run.out;
  // 22 is the number of codes in kCodes.
  ASSERT_EQ(list.size(), 22U);
  std::string codes;
  for (const nlohmann::json& entry : list) {
    ASSERT_TRUE(entry.at("code").is_string() && entry.at("label").is_string() && entry.at("rate").is_string()) << entry;
    // The codes are joined with single spaces so one comparison with kCodes checks both the set
    // and the order.
    codes += (codes.empty() ? "" : " ") + entry.at("code").get<std::string>();
  }
  EXPECT_EQ(codes, kCodes);
  // JSON objects compare regardless of key order. The rate is a string as written, and the year is
  // a number.
  EXPECT_EQ(list[0], nlohmann::json::parse(R"({"code":"FRF","label":"FRENCH Francs","rate":"6.55957","year":1999})"));
  EXPECT_EQ(list[5].at("rate"), "1936.27");
  EXPECT_EQ(list[11].at("rate"), "340.750");  // as the official rate is written
  // The euro has a null year, matching the "-" in the text list.
  EXPECT_EQ(list[21], nlohmann::json::parse(R"({"code":"EUR","label":"euro","rate":"1","year":null})"));
}

// --- The regional decimal symbol: read and written as the window does.

TEST_F(ConvertProgram, ReadsAndWritesTheRegionalComma) {
  const std::string locales = commaLocaleDir();
  const testing::ChildRun comma = convert({"100,5", "FRF"}, "fr_FR.UTF-8", locales);
  ASSERT_EQ(comma.exitCode, 0) << comma.err << " (is the locales package installed?)";
  EXPECT_EQ(comma.out, "15,32\n");
  // A minus sign followed by a comma with no integer digit is accepted: -0,5 euro gives -3,28
  // francs.
  const testing::ChildRun negative = convert({"-,5", "EUR", "FRF"}, "fr_FR.UTF-8", locales);
  EXPECT_EQ(negative.out, "-3,28\n");
  const testing::ChildRun point = convert({"1.5", "FRF"}, "fr_FR.UTF-8", locales);
  EXPECT_EQ(point.exitCode, 0) << "either mark is read";
  EXPECT_EQ(point.out, "0,23\n");
  // --dot writes a point even though the locale's mark is a comma.
  const testing::ChildRun dot = convert({"--dot", "100,5", "FRF"}, "fr_FR.UTF-8", locales);
  EXPECT_EQ(dot.out, "15.32\n");
  const testing::ChildRun list = convert({"--list"}, "fr_FR.UTF-8", locales);
  EXPECT_NE(list.out.find("IEP  IRISH Pound          0,787564  1999\n"), std::string::npos) << list.out;
  // In CSV a comma mark makes the field quoted.
  const testing::ChildRun csv = convertInput({"--csv", "2", "FRF"}, "a,\"100,5\"\n", "fr_FR.UTF-8", locales);
  EXPECT_EQ(csv.out, "a,\"100,5\",\"15,32\"\n");
}

// --- Amounts from standard input.

TEST_F(ConvertProgram, ConvertsEveryLineInOrderAndNamesTheBadOnes) {
  const testing::ChildRun run = convertInput({"FRF"}, "100\n65596\r\nabc\n\n-0.5\n1,5\n\x1B[31m\n 6.55957 ");
  // Status 1 once any line fails, even though every other line is still answered.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "15.24\n10000.05\n\n\n-0.08\n0.23\n\n1.00\n");
  EXPECT_EQ(run.err,
            "tavelo-convert: line 3: 'abc' is not an amount: 'a' is not part of a number\n"
            "tavelo-convert: line 7: '\\x1B[31m' is not an amount: '\\x1B' is not part of a number\n");
  // "-" in place of the amount means the amounts come from standard input, and FRF and DEM are
  // both taken as currencies.
  const testing::ChildRun dash = convertInput({"--decimals", "3", "-", "FRF", "DEM"}, "100\n");
  EXPECT_EQ(dash.exitCode, 0);
  EXPECT_EQ(dash.out, "29.816\n");
  // Empty input produces no output at all and status 0.
  const testing::ChildRun empty = convertInput({"EUR", "ITL"}, "");
  EXPECT_EQ(empty.exitCode, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(ConvertProgram, CsvRecordsComeBackWithTheAmountAppended) {
  const std::string input =
      "name,amount,note\r\n"
      "\"Dupont, Jean\",100,\"says \"\"hi\"\"\nand bye\"\r\n"
      "x,abc,y\r\n"
      "z,\"65596\",\n"
      "short\n"
      "last,1,";
  const testing::ChildRun run = convertInput({"--csv", "2", "--header", "FRF"}, input);
  EXPECT_EQ(run.exitCode, 1);
  // Each record keeps its own line ending, and the unterminated last record gets "\n". A failed
  // record gets an empty appended field. The header gains the destination code EUR. "last,1," has
  // three fields, so it becomes "last,1,,0.15".
  EXPECT_EQ(run.out,
            "name,amount,note,EUR\r\n"
            "\"Dupont, Jean\",100,\"says \"\"hi\"\"\nand bye\",15.24\r\n"
            "x,abc,y,\r\n"
            "z,\"65596\",,10000.05\n"
            "short,\n"
            "last,1,,0.15\n");
  EXPECT_EQ(run.err,
            "tavelo-convert: line 4: 'abc' is not an amount: 'a' is not part of a number\n"
            "tavelo-convert: line 6: 1 field where the first record has 3\n");
  const testing::ChildRun noHeader = convertInput({"--csv=1", "EUR", "FRF"}, "1\n\"2\"\n");
  EXPECT_EQ(noHeader.exitCode, 0);
  // A quoted amount field is written back quoted, as it was read.
  EXPECT_EQ(noHeader.out, "1,6.56\n\"2\",13.12\n");
}

// A million amounts in one run give what a million single runs would: checked
// on a sample of a thousand single runs.
TEST_F(ConvertProgram, AMillionLinesAgreeWithOneRunPerAmount) {
  // A fixed seed gives the same million amounts on every run, so a failure can be repeated.
  std::mt19937_64 random(1000000);
  std::string input;
  std::vector<std::string> amounts;
  for (int i = 0; i < 1000000; ++i) {
    // Integers from 0 to 9,999,999,999.
    std::string amount = std::to_string(random() % 10000000000ULL);
    const int decimals = static_cast<int>(random() % 7);
    // The point goes in only when there are more digits than decimals. "1234567" with 3 becomes
    // "1234.567"; "123" with 3 stays "123".
    if (decimals > 0 && amount.size() > static_cast<std::size_t>(decimals)) {
      amount.insert(amount.size() - static_cast<std::size_t>(decimals), ".");
    }
    // Roughly one amount in five is negative.
    if (random() % 5 == 0) amount.insert(0, "-");
    input += amount + "\n";
    amounts.push_back(std::move(amount));
  }
  const testing::ChildRun all = convertInput({"--decimals", "4", "ITL", "IEP"}, input);
  ASSERT_EQ(all.exitCode, 0) << all.err.substr(0, 500);
  // Standard error here is a pipe, not a terminal.
  EXPECT_EQ(all.err, "") << "no progress line when standard error is not a terminal";
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < all.out.size();) {
    const std::size_t end = all.out.find('\n', pos);
    // Every output line must end in "\n". An unterminated last line fails here instead of being
    // dropped.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(all.out.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(lines.size(), amounts.size());
  // Every thousandth amount (i = 0, 1000, …, 999000) is run alone: a thousand single runs, each
  // with its own no-write check.
  for (std::size_t i = 0; i < amounts.size(); i += 1000) {
    const testing::ChildRun one = convert({"--decimals", "4", amounts[i], "ITL", "IEP"});
    ASSERT_EQ(one.out, lines[i] + "\n") << "line " << i + 1 << ": " << amounts[i];
  }
}

// A long input shows a progress line when standard error is a terminal (here
// the pseudo-terminal of script(1)); it is wiped before the program ends.
TEST_F(ConvertProgram, ALongInputShowsProgressOnATerminal) {
  // A separate directory from the fixture's home, because this run goes through script and a shell
  // and sets no HOME.
  const testing::TemporaryDirectory tree("tavelo-progress");
  const fs::path& dir = tree.path();
  std::string input;
  // Each line is 11 bytes, so 600000 lines make the 6,600,000 bytes that the progress line is
  // expected to name.
  for (int i = 0; i < 600000; ++i) input += "1234567.89\n";
  std::ofstream(dir / "amounts", std::ios::binary) << input;
  // Standard output goes to a file, so the pseudo-terminal carries only standard error. The paths
  // are single-quoted for the shell.
  const std::string command = std::string("'") + TAVELO_CONVERT + "' FRF < '" + (dir / "amounts").string() + "' > '" +
                              (dir / "out").string() + "'";
  // script -q stays quiet, -e returns the command's exit status, -c runs the command, and
  // /dev/null takes the typescript. run.out collects what the terminal showed.
  const testing::ChildRun run =
      testing::runChild({"/usr/bin/script", "-qec", command, "/dev/null"},
                        {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=dumb"}, dir.string(), 60s);
  std::error_code ignored;
  // The error_code overload does not throw when the file is missing. It returns the largest
  // uintmax_t value, which then fails the size check.
  const auto outSize = fs::file_size(dir / "out", ignored);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("\rtavelo-convert: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("% of 6600000 bytes"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\r\x1B[K"), std::string::npos) << "the line is wiped at the end";
  // Each result "188208.66\n" is 10 bytes, so 6,000,000 bytes in all.
  EXPECT_EQ(outSize, 600000U * std::string("188208.66\n").size());
}

// --- Agreement with the window: the amount the window's own conversion
// procedures put in the field the user reads, for every pair of currencies.

// The window's texts for `amount` typed with `decimals`: from a national
// currency (the main one) in the euro field or, with a destination chosen, in
// the destination field; from the euro (the destination as main currency) in
// the main field.
std::string windowShows(const std::string& amount, int from, int to, int decimals) {
  TDeviseTable table;
  FillDeviseTable(table);
  // Value-initialized, so only the rates and fields set below differ from zero or empty.
  TSettings settings{};
  TEuroFields fields{};
  // The number of decimals is given as text, in the decimals field the procedures read.
  fields.SpinEdArrondi = std::to_string(decimals);
  // A negative from stands for the euro. The destination's rate goes into FFTaux, the amount is
  // typed into the euro field, and the answer is read from EdFrancs.
  if (from < 0) {
    settings.FFTaux = table[static_cast<std::size_t>(to)].Taux;
    fields.EdEuros = amount;
    EdEurosKeyUp(fields, settings);
    return fields.EdFrancs;
  }
  settings.FFTaux = table[static_cast<std::size_t>(from)].Taux;
  fields.EdFrancs = amount;
  // DevDestTaux is set only when there is a destination. Without one, the answer is read from the
  // euro field.
  if (to >= 0) settings.DevDestTaux = table[static_cast<std::size_t>(to)].Taux;
  EdFrancsKeyUp(fields, settings);
  return to >= 0 ? fields.EdDevDest : fields.EdEuros;
}

TEST_F(ConvertProgram, AgreesWithTheWindowForEveryPairOfCurrencies) {
  // Held for the whole loop, so the window's texts use a point, like the converter does under
  // C.UTF-8.
  const platform::ScopedDecimalSeparator point('.');
  // The index into codes is also the index into the table in windowShows, with 11 standing for the
  // euro and passed as -1. This order must match the table's first eleven entries.
  const std::array<const char*, 12> codes = {"FRF", "BEF", "DEM", "ESP", "IEP", "ITL",
                                             "LUF", "NLG", "ATS", "PTE", "FIM", "EUR"};
  const std::array<const char*, 7> amounts = {"100", "1", "0.5", "123456.789", "999999.995", "1E-3", "-42.125"};
  // k numbers the pairs and picks the amount and decimals. For example, k = 13 gives amounts[6],
  // "-42.125", with 13 % 13 = 0 decimals.
  int k = 0;
  for (int from = 0; from < 12; ++from) {
    for (int to = 0; to < 12; ++to) {
      if (from == 11 && to == 11) continue;  // the window has no euro-to-euro field
      const std::string amount = amounts[static_cast<std::size_t>(k) % amounts.size()];
      const int decimals = k % 13;
      ++k;
      const std::string expected = windowShows(amount, from == 11 ? -1 : from, to == 11 ? -1 : to, decimals) + "\n";
      const testing::ChildRun run =
          convert({"--decimals", std::to_string(decimals), amount, codes[static_cast<std::size_t>(from)],
                   codes[static_cast<std::size_t>(to)]});
      EXPECT_EQ(run.out, expected) << amount << " " << codes[static_cast<std::size_t>(from)] << " -> "
                                   << codes[static_cast<std::size_t>(to)] << " with " << decimals << " decimals";
    }
  }
  // 12 × 12 pairs minus euro to euro gives 143, proving no pair was skipped.
  EXPECT_EQ(k, 143);
}

}  // namespace
}  // namespace tavelo
