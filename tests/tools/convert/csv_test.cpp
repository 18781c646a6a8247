// CSV as people write it: each case's whole output, status and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/convert/convert_runner.h"

namespace tavelo {
namespace {

// One run: its arguments, the text on standard input, and the full expected standard output and
// standard error. With no usage flag, every message ends with its newline.
struct CsvCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
  std::string err;
  // Passed as LC_ALL with no LOCPATH, so the fr_FR.UTF-8 cases need that locale installed on the
  // machine.
  const char* locale = "C.UTF-8";
};

// In these cases, a column that cannot be found gives status 2 and no output. A bad record gives
// status 1 while every record is still written back, the bad ones with an empty appended field.
// The delimiter notice leaves the status at 0.
const CsvCase kCases[] = {
    // ";" between fields and a decimal comma: the comma is not taken for a delimiter.
    {"EuropeanFile",
     {"--csv", "2", "--header", "FRF"},
     "name;amount\r\nDupont;100,50\r\nMartin;\"1 000,50\"\r\n",
     0,
     "name;amount;EUR\r\nDupont;100,50;15.32\r\nMartin;\"1 000,50\";152.53\r\n",
     "tavelo-convert: the fields are separated by ';' (--delimiter chooses another)\n"},
    {"EuropeanFileInAFrenchLocale",
     {"--csv", "2", "FRF"},
     "Dupont;100,50\n",
     0,
     "Dupont;100,50;15,32\n",
     "tavelo-convert: the fields are separated by ';' (--delimiter chooses another)\n",
     "fr_FR.UTF-8"},
    // A comma result in a comma-separated file is quoted.
    {"CommaResultQuoted", {"--csv", "2", "FRF"}, "a,\"100,5\"\n", 0, "a,\"100,5\",\"15,32\"\n", "", "fr_FR.UTF-8"},
    {"GivenDelimiter", {"--csv", "2", "--delimiter", "|", "FRF"}, "a|1,5\n", 0, "a|1,5|0.23\n", ""},
    {"TabDetected",
     {"--csv", "2", "FRF"},
     "a\t100\nb\t12,5\n",
     0,
     "a\t100\t15.24\nb\t12,5\t1.91\n",
     "tavelo-convert: the fields are separated by tab (--delimiter chooses another)\n"},
    {"ByteOrderMarkKept",
     {"--csv", "1", "FRF"},
     "\xEF\xBB\xBF"
     "100\n200\n",
     0,
     "\xEF\xBB\xBF"
     "100,15.24\n200,30.49\n",
     ""},
    {"BlankLinesStayBlank", {"--csv", "2", "FRF"}, "\na,1\n\n  \nb,2", 0, "\na,1,0.15\n\n  \nb,2,0.30\n", ""},
    {"StrayQuoteIsOrdinary",
     {"--csv", "2", "FRF"},
     "a 5\" disk,100\nb,200\n",
     0,
     "a 5\" disk,100,15.24\nb,200,30.49\n",
     ""},
    {"QuotedFieldOverLines",
     {"--csv", "2", "--header", "FRF"},
     "name,amount,note\r\n\"Dupont, Jean\",100,\"says \"\"hi\"\"\r\nand bye\"\r\nz,\"65596\",\n",
     0,
     "name,amount,note,EUR\r\n\"Dupont, Jean\",100,\"says \"\"hi\"\"\r\nand bye\",15.24\r\nz,\"65596\",,10000.05\n",
     ""},
    {"UnterminatedQuoteNamesItsLine",
     {"--csv", "2", "FRF"},
     "a,1\nb,\"2\nc,3\n",
     1,
     "a,1,0.15\nb,\"2\nc,3,\n",
     "tavelo-convert: line 2: the quote opened on this line is not closed\n"},
    {"FieldCountsFollowTheFirstRecord",
     {"--csv", "2", "FRF"},
     "a,1\nb,2,x\nc\nd,abc\n",
     1,
     "a,1,0.15\nb,2,x,\nc,\nd,abc,\n",
     "tavelo-convert: line 2: 3 fields where the first record has 2\n"
     "tavelo-convert: line 3: 1 field where the first record has 2\n"
     "tavelo-convert: line 4: 'abc' is not an amount: 'a' is not part of a number\n"},
    {"ColumnByName",
     {"--csv", "Amount", "--header", "EUR", "FRF"},
     "Id,Amount\n7,\"1,000.00\"\n",
     0,
     "Id,Amount,FRF\n7,\"1,000.00\",6559.57\n",
     ""},
    {"ColumnOutOfRangeBeforeAnyOutput",
     {"--csv", "3", "FRF"},
     "\xEF\xBB\xBF\na,1\nb,2\n",
     2,
     "",
     "tavelo-convert: no column 3: the first record has 2 fields\n"},
    {"UnknownColumnName",
     {"--csv", "Total", "--header", "FRF"},
     "Id,Amount\n7,1\n",
     2,
     "",
     "tavelo-convert: no column is headed 'Total'\n"},
};

// No fixture: runConverter gives each case a fresh home, removed when it returns, and there is no
// check that nothing was written.
class Csv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(Csv, WritesEveryRecordBack) {
  const CsvCase& c = GetParam();
  const testing::ChildRun run = testing::runConverter(c.args, c.input, c.locale);
  // ASSERT, so a run that did not finish stops before any comparison of partial output.
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, c.status) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

// The case name, converted to std::string, becomes the test name, so each name must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, Csv, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CsvCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo
