/*
 * Checks the key filter for number fields. Digits and backspace pass unchanged. '.' and ',' both
 * become the regional decimal symbol when that symbol is '.' or ','. Any other symbol makes the
 * two marks swap. Every other key comes back as '\0' with the swallowed flag set.
 */
#include "app/core/key_filter.h"

#include <gtest/gtest.h>

#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

TEST(KeyFilter, DigitsAndBackspaceGoThroughEverythingElseIsSwallowed) {
  platform::ScopedDecimalSeparator separator('.');
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(FilterNumberKey(c), (KeyFilterResult{c, false}));
  EXPECT_EQ(FilterNumberKey('\b'), (KeyFilterResult{'\b', false}));
  // The swallowed keys include letters, the exponent and sign keys, the control keys for enter,
  // escape, copy, paste and cut, NUL and a high byte. The code is streamed as an int so a failure
  // names it.
  for (const char c : {'a', 'E', ' ', '-', '+', '$', '\r', '\x1B', '\x03', '\x16', '\x18', '\0', '\xE9'}) {
    EXPECT_EQ(FilterNumberKey(c), (KeyFilterResult{'\0', true})) << static_cast<int>(c);
  }
}

TEST(KeyFilter, BothMarksTypeTheRegionalSeparator) {
  for (const char regional : {'.', ','}) {
    platform::ScopedDecimalSeparator separator(regional);
    EXPECT_EQ(FilterNumberKey('.'), (KeyFilterResult{regional, false}));
    EXPECT_EQ(FilterNumberKey(','), (KeyFilterResult{regional, false}));
  }
}

TEST(KeyFilter, WithAnotherRegionalSymbolTheMarksAreSwapped) {
  // With an apostrophe as the regional symbol, '.' types ',' and ',' types '.'.
  platform::ScopedDecimalSeparator separator('\'');
  EXPECT_EQ(FilterNumberKey('.'), (KeyFilterResult{',', false}));
  EXPECT_EQ(FilterNumberKey(','), (KeyFilterResult{'.', false}));
}

// The text is compared byte for byte, spelling included.
TEST(KeyFilter, TheMessageIsExact) { EXPECT_EQ(kNotANumberMessage, "This caracter is not a NUMBER !!!"); }

}  // namespace
}  // namespace tavelo
