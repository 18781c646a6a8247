#pragma once
// The decimal digit string behind FixedText and GeneralText.
//
// leadingDigits(x): the decimal exponent D of |x| (10^(D-1) <= |x| < 10^D) and
// the integer nearest to |x| * 10^(18 - D) as one extended multiplication or
// division by an exact power of ten gives it: the exact product rounded once to
// 64 bits, then to an integer (ties to even both times). A result of 10^18 is
// divided by 10 and D raised by one, so 10^17 <= digits < 10^18.
//   leadingDigits(15.25L)  == {152500000000000000, 2}
//   leadingDigits(1.005L)  == {100500000000000000, 1}   (1.00499999999999999999566…)
//   leadingDigits(1E-4940L) works the same: beyond 10^27 the power of ten is not
//   an extended value, so the product is formed exactly in integers and rounded.
//
// makeDigitString(x, p, n): those digits cut to N = min(p, D + n) digits,
// rounded on the single first dropped digit, trailing zeros dropped.
//   makeDigitString(0.125L, 6, 2)   -> "13", D = 0
//   makeDigitString(-0.004L, 6, 2)  -> "",   D = -2, negative (shown as -0.00)
//   makeDigitString(-0.0004L, 6, 2) -> "",   D = 0, not negative (N < 0: zero)
//   makeDigitString(999999.995L, 6, 2) -> "1", D = 7

#include <cstdint>

#include "app/number/extended.h"

namespace tavelo::detail {

struct LeadingDigits {
  std::uint64_t digits;  // 10^17 <= digits < 10^18
  int exponent;          // D
};

// x finite and not zero; the sign is ignored.
LeadingDigits leadingDigits(Extended x);
// The same through integer arithmetic alone, never the extended shortcut
// (to check the shortcut against).
LeadingDigits leadingDigitsExact(Extended x);

inline constexpr int kMaxDigits = 18;
inline constexpr int kNoDecimalLimit = 1 << 20;

struct DigitString {
  char digits[kMaxDigits];  // ASCII, no trailing '0'
  int count = 0;            // 0 for the value zero or a value rounded away
  int exponent = 0;         // D
  bool negative = false;    // false for zero and when N < 0
};

// x finite; precision p >= 1; decimals n >= 0 or kNoDecimalLimit.
DigitString makeDigitString(Extended x, int precision, int decimals);

}  // namespace tavelo::detail
