/*
 * Checks the character tables that BuildCharTables fills: PlainMap gives each code a plain
 * replacement and EscapeMap an escaped text, built from SpecialChars and its parallel PlainChars
 * and EscapeTexts. Codes off the list map to themselves with one-character texts. A separate test
 * checks that SlotTableInitialization clears the first lead byte, Flag and Value of every record
 * in SlotTable.
 */
#include "lib/text/char_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/text/slot_table.h"

namespace tavelo::text {
namespace {

class CharTables : public ::testing::Test {
 protected:
  // The tables are globals, so they are rebuilt before each test.
  void SetUp() override { BuildCharTables(); }
};

struct MapCase {
  int code;
  int plain;
  std::string escape;
};

TEST_F(CharTables, MapsTheListedCharactersAndKeepsTheOthers) {
  // 92 becomes a blank and the two-character escape, 233 keeps its code but takes a four-character
  // hex escape, and unlisted 201 keeps itself in both tables.
  const MapCase cases[] = {
      {95, 95, "_"},                       // underscore: itself in both
      {233, 233, "\\'e9"},                 // accented letter: hex escape
      {92, 32, "\\\\"},                    // backslash: blank, backslash escape
      {123, 32, "\\{"},                    //
      {124, 32, "|"},                      // punctuation: blank, itself
      {176, 32, "\\'b0"},                  // degree sign
      {201, 201, std::string(1, '\xC9')},  // not listed, accented all the same
      {243, 243, std::string(1, '\xF3')},
      {241, 241, std::string(1, '\xF1')},
      {0, 0, std::string(1, '\0')},
      {65, 65, "A"},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(PlainMap[c.code], c.plain) << c.code;
    EXPECT_EQ(EscapeMap[c.code].view(), c.escape) << c.code;
  }
}

TEST_F(CharTables, TheSpecialTableHoldsFiftySevenDistinctCodesInGroups) {
  EXPECT_EQ(std::set<int>(SpecialChars.begin(), SpecialChars.end()).size(), kSpecialCount);
  int blanks = 0, hex = 0, backslash = 0;
  for (std::size_t i = 0; i < kSpecialCount; ++i) {
    blanks += PlainChars[i] == 32;
    hex += EscapeTexts[i].length == 4;
    backslash += EscapeTexts[i].length == 2;
  }
  // 29 listed codes map to a blank; 33 escapes are four characters long and 3 are two characters
  // long.
  EXPECT_EQ(blanks, 6 + 3 + 20);
  EXPECT_EQ(hex, 27 + 6);
  EXPECT_EQ(backslash, 3);
  int changed = 0;
  // A code counts as changed when either table differs from itself; over all 256 codes the total
  // equals the sum of the groups, 56.
  for (int c = 0; c < 256; ++c) changed += PlainMap[c] != c || EscapeMap[c].length != 1;
  EXPECT_EQ(changed, 27 + 6 + 3 + 20);
}

TEST(SlotTable, StartUpClearsTheThreeFieldsAndLeavesTheRestOfTheLead) {
  for (TSlotRecord& record : SlotTable) {
    // Filling with 7 means zeros afterwards prove clearing, and Lead[1] still being 7 proves that
    // only the first lead byte is touched.
    record.Lead.fill(7);
    record.Flag = 7;
    record.Value = 7;
  }
  SlotTableInitialization();
  for (const TSlotRecord& record : SlotTable) {
    EXPECT_EQ(record.Lead[0], 0);
    EXPECT_EQ(record.Lead[1], 7);
    EXPECT_EQ(record.Flag, 0);
    EXPECT_EQ(record.Value, 0);
  }
}

}  // namespace
}  // namespace tavelo::text
