/*
 * Checks that filling the currency table gives each of the kDeviseCount entries its fixed label
 * and rate, the same on a second fill. Also checks reportText's rule for closing a message with a
 * full stop.
 */
#include "app/core/currency_table.h"

#include <gtest/gtest.h>

#include "app/number/exceptions.h"

namespace tavelo {
namespace {

TEST(CurrencyTable, FillWritesEveryRateAndLabelAndIsIdempotent) {
  TDeviseTable table{};
  FillDeviseTable(table);
  // This copy is taken after the first fill, so the second fill can be compared with it entry by
  // entry.
  const TDeviseTable first = table;
  FillDeviseTable(table);
  const char* labels[] = {"FRENCH Francs",   "BELGIUM Francs",  "GERMAN Mark",       "SPANISH Peseta",
                          "IRISH Pound",     "ITALIAN Lire",    "LUXEMBOURG Francs", "Florin HOLLAND",
                          "Schill.AUTRICHE", "Escudo PORTUGAL", "FINLAND Mark"};
  for (std::size_t i = 0; i < kDeviseCount; ++i) {
    EXPECT_EQ(table[i].Label, labels[i]);
    EXPECT_EQ(table[i].Taux, first[i].Taux);
    EXPECT_EQ(table[i].Label, first[i].Label);
  }
  EXPECT_EQ(table[1].Taux, table[6].Taux) << "Belgium and Luxembourg share a rate";
  // Rates are compared as their six stored bytes, not as converted numbers, so the table must
  // match to the bit.
  EXPECT_EQ(table[4].Taux, (Real48{{0x80, 0x82, 0x57, 0xCB, 0x9D, 0x49}}));
  EXPECT_EQ(table[10].Taux, (Real48{{0x83, 0x9B, 0x8F, 0x6B, 0x43, 0x3E}}));
}

// A full stop is added only when the last character sorts above '.'. The quote in "'1,'" and '!'
// are below it, and '.' itself is not above it. So those stay as they are, and an empty text stays
// empty.
TEST(ReportText, AddsAFullStopOnlyAfterCharactersAboveIt) {
  EXPECT_EQ(reportText("Floating point overflow"), "Floating point overflow.");
  EXPECT_EQ(reportText("'1.2.3' is not a valid floating point value"), "'1.2.3' is not a valid floating point value.");
  EXPECT_EQ(reportText("Unable to write to Tavelo.ini"), "Unable to write to Tavelo.ini.");
  EXPECT_EQ(reportText("Done."), "Done.");
  EXPECT_EQ(reportText("Stop!"), "Stop!");
  EXPECT_EQ(reportText("'1,'"), "'1,'");
  // 0xE9 counts as above '.', so the last character is compared as an unsigned byte.
  EXPECT_EQ(reportText("caf\xE9"), "caf\xE9.");
  EXPECT_EQ(reportText(""), "");
}

}  // namespace
}  // namespace tavelo
