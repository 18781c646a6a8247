/*
 * Tests two command-line helpers. wholeNumber is checked against a table of texts read with bounds
 * 1..3600 and at most five digits, plus a few limits of other integer types. LongOptions is
 * checked by turning each step of a parse into a line of text and comparing the lists. steps()
 * builds a new argv with "prog" in front for every case, so each case runs a fresh reader.
 */
#include <getopt.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/long_options.h"
#include "tools/common/whole_number.h"

namespace {

using tavelo::tools::LongOptions;
using tavelo::tools::wholeNumber;

// One row of the parameter table; an empty expected means the text must be refused.
struct NumberCase {
  std::string_view text;
  std::optional<unsigned> expected;
};

// Bounds 1..3600, at most 5 digits, as tavelo-errserver's --announce-every is read.
constexpr NumberCase kNumberCases[] = {
    {"1", 1u},          {"3600", 3600u}, {"00042", 42u},  // leading zeros within the digits allowed
    {"000042", {}},                                       // one digit too many
    {"", {}},                                             // empty
    {"0", {}},                                            // below the range
    {"3601", {}},                                         // above it
    {"+5", {}},                                           // sign
    {"-5", {}},                                           // sign
    {" 5", {}},                                           // leading space
    {"5 ", {}},                                           // trailing space
    {"5x", {}},                                           // trailing junk
    {"0x10", {}},                                         // no other base
    {"1e3", {}},                                          // no exponent
    {"4294967296", {}},                                   // past unsigned: overflow, not a wrapped value
};

// gtest finds PrintTo by argument-dependent lookup, so a failing row is reported by its quoted
// text rather than its raw bytes.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << "'" << c.text << "'"; }

class WholeNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumber, ReadsDigitsOnlyWithinTheBounds) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(wholeNumber<unsigned>(c.text, 1, 3600, 5), c.expected) << "'" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeNumber, testing::ValuesIn(kNumberCases));

// "-1" is refused even though -5..5 would hold it; 65536 is one past std::uint16_t while 65535 is
// kept; the twenty-digit text fits the 20-digit cap but overflows long.
TEST(WholeNumberLimits, SignedTypesTakeNoSignAndOverflowIsRefused) {
  EXPECT_EQ(wholeNumber<long>("-1", -5, 5, 10), std::nullopt);
  EXPECT_EQ(wholeNumber<std::uint16_t>("65536", 0, 65535, 10), std::nullopt);
  EXPECT_EQ(wholeNumber<std::uint16_t>("65535", 0, 65535, 10), std::uint16_t{65535});
  EXPECT_EQ(wholeNumber<long>("99999999999999999999", 0, 0x7FFFFFFF, 20), std::nullopt);
}

// The operand test given to LongOptions: a word plainOperand accepts, or one whose second
// character is a digit, such as "-2". Such a word is read as an operand, not an unknown short
// option.
bool amountOrOption(std::string_view word) {
  return LongOptions::plainOperand(word) || (word[1] >= '0' && word[1] <= '9');
}

// getopt_long's table: each option reports its short letter as id, which steps() prints, and the
// all-null row ends the table.
constexpr option kOptions[] = {
    {"decimals", required_argument, nullptr, 'd'},
    {"decimal-mark", required_argument, nullptr, 'm'},
    {"list", no_argument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};

// One word per step, as "kind id value word" ("O d 3 --decimals").
std::vector<std::string> steps(std::vector<std::string> words, bool endMarker) {
  // The first argv word is the program name and is never parsed. words is taken by value, so the
  // data() pointers in argv stay valid while sut reads them; the trailing nullptr ends argv as a
  // real one does.
  words.insert(words.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  LongOptions sut(static_cast<int>(words.size()), argv.data(), kOptions, endMarker, &amountOrOption);
  std::vector<std::string> seen;
  for (auto step = sut.next(); step.kind != LongOptions::Step::Kind::End; step = sut.next()) {
    // The letters follow the integer values of Step::Kind. A line is the letter, the id when
    // nonzero, the value when one exists, then the word: "--decimal-mark=," gives "O m ,
    // --decimal-mark=,", and an unknown "--li" gives "U --li".
    constexpr const char* kKinds[] = {"O", "P", "U", "M", "E"};
    std::string line = kKinds[static_cast<int>(step.kind)];
    if (step.id != 0) line += std::string(" ") + static_cast<char>(step.id);
    if (step.value != nullptr) line += std::string(" ") + step.value;
    seen.push_back(line + " " + std::string(step.word));
  }
  return seen;
}

struct OptionsCase {
  const char* name;
  std::vector<std::string> words;
  bool endMarker;
  std::vector<std::string> expected;
};

// Each expected list also shows where reading stops: after an unknown or missing-value step, no
// further step appears; for example, "--li --list" yields only "U --li".
TEST(LongOptions, ReadsOnlyWrittenOutNamesAndStopsAtTheFirstFault) {
  const OptionsCase cases[] = {
      {"separate and joined values, operands anywhere",
       {"5", "--decimals", "3", "--decimal-mark=,", "-2", "FRF", "--list"},
       true,
       {"P 5", "O d 3 --decimals", "O m , --decimal-mark=,", "P -2", "P FRF", "O l --list"}},
      {"a value that looks like an option is still the value",
       {"--decimals", "--list"},
       true,
       {"O d --list --decimals"}},
      {"an abbreviation is unknown, and nothing after it is read", {"--li", "--list"}, true, {"U --li"}},
      {"an ambiguous start is unknown", {"--decimal", "3"}, true, {"U --decimal"}},
      {"a value given to an option that takes none", {"--list=1"}, true, {"U --list=1"}},
      {"a missing value names the option", {"--list", "--decimals"}, true, {"O l --list", "M d --decimals"}},
      {"an abbreviation missing its value is unknown", {"--decimal-"}, true, {"U --decimal-"}},
      {"a short option is unknown", {"-x"}, true, {"U -x"}},
      {"the end marker makes options operands", {"--", "--list", "-"}, true, {"P --list", "P -"}},
      {"without the end marker it is unknown", {"--", "--list"}, false, {"U --"}},
  };
  for (const OptionsCase& c : cases) {
    EXPECT_EQ(steps(c.words, c.endMarker), c.expected) << c.name;
  }
}

TEST(LongOptions, StartsAfreshForEachCommandLine) {
  // getopt keeps its place in globals: a second reader must not resume there.
  EXPECT_EQ(steps({"--list", "--list", "--list"}, true).size(), 3u);
  // Had the first reader's position lingered, this reader would start past its two words; instead
  // it yields exactly one option with its value.
  EXPECT_EQ(steps({"--decimals", "2"}, true), std::vector<std::string>{"O d 2 --decimals"});
}

}  // namespace
