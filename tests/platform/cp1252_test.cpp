/*
 * Tests conversion between CP1252 bytes and UTF-8 in both directions. It covers a round trip of
 * all 256 byte values and a table of expected encodings. It also checks the shown variant, which
 * marks NUL bytes, and the two reverse conversions: a strict one that answers nullopt on invalid
 * UTF-8 and a lenient one that keeps such input as it is.
 */
#include "platform/cp1252.h"

#include <gtest/gtest.h>

namespace tavelo::platform {
namespace {

// The round trip needs every byte, including those the code page leaves undefined, to be given a
// UTF-8 form that strict decoding accepts and maps back.
TEST(Cp1252, EveryByteSurvivesTheRoundTripThroughUtf8) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const auto back = utf8ToCp1252Strict(cp1252ToUtf8(all));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

struct Case {
  const char* name;
  std::string cp1252;
  std::string utf8;
};

class Cp1252Cases : public ::testing::TestWithParam<Case> {};

TEST_P(Cp1252Cases, EncodesToTheExpectedUtf8) { EXPECT_EQ(cp1252ToUtf8(GetParam().cp1252), GetParam().utf8); }

// The name generator turns each row's first field into its test name, so a failure shows which row
// broke.
INSTANTIATE_TEST_SUITE_P(Table, Cp1252Cases,
                         ::testing::Values(Case{"ascii", "abc 1.5", "abc 1.5"},
                                           Case{"eAcute",
                                                "Cr\xE9"
                                                "ation",
                                                "Cr\xC3\xA9"
                                                "ation"},
                                           Case{"euro", "\x80", "\xE2\x82\xAC"},
                                           Case{"undefined81", "\x81", "\xC2\x81"},
                                           Case{"yDiaeresis", "\x9F", "\xC5\xB8"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Cp1252, ShownTextMarksEachNulAndConvertsTheRest) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs inside the string's length. Each NUL becomes the same
  // three-byte sequence, and the other bytes convert as usual.
  EXPECT_EQ(cp1252ToShownUtf8("'1\0"
                              "5\0' \xE9"s),
            "'1\xE2\x90\x80"
            "5\xE2\x90\x80' \xC3\xA9");
  // With no NUL in the input, the shown form equals plain conversion.
  EXPECT_EQ(cp1252ToShownUtf8("\x80 5"), cp1252ToUtf8("\x80 5"));
}

TEST(Cp1252, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  // A character with no CP1252 byte becomes '?', while one inside the code page gets its byte.
  EXPECT_EQ(utf8ToCp1252("\xE6\x97\xA5 \xE2\x82\xAC"), "? \x80");
}

TEST(Cp1252, InvalidUtf8IsRejectedStrictlyAndKeptAsBytesOtherwise) {
  for (const std::string& bad :
       {std::string("\xE9t\xE9"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"), std::string("\xE2\x82")}) {
    // Each input is invalid UTF-8. Strict conversion rejects it, and lenient conversion returns
    // the bytes unchanged.
    EXPECT_FALSE(utf8ToCp1252Strict(bad).has_value()) << bad;
    EXPECT_EQ(utf8ToCp1252(bad), bad);
  }
}

}  // namespace
}  // namespace tavelo::platform
