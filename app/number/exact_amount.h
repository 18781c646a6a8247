#pragma once
// Exact conversions: an amount text times one rate divided by another, rounded
// once to d decimals, half away from zero.
//
// A rate stands for the decimal it was meant to be: the shortest decimal of at
// most 12 significant digits that narrows back to the same six bytes (the stored
// 6.55956999999762… is 6.55957). An amount is the decimal its text says. The
// result is the exact rational value, rounded once, written in fixed form with
// d decimals while it has at most 18 integer digits, and as FixedText's exponent
// layout with 18 significant digits beyond.
//
//   RateDecimalOf(stored 6.55957)  == {655957, 5}
//   ConvertedAmountText("65596", kOneRate, FRF, 2, '.')   == "10000.05"
//   ConvertedAmountText("0.5", FRF, kOneRate, 5, '.')     == "3.27979"  (3.279785 is a tie)
//   ConvertedAmountText("-0.001", kOneRate, FRF, 2, '.')  == "0.00"   (zero has no sign)
//   ConvertedAmountText("1E18", kOneRate, kOneRate, 2, '.') == "1E18"
//   ConvertedAmountText("1.2.3", …)  -> throws EConvertError "'1.2.3' is not a valid floating point value"
//   ConvertedAmountText("5", kOneRate, zero rate, …) -> throws EZeroDivide ("0": EInvalidOp)
//
//   RateText(stored 0.787564, '.') == "0.787564";  RateText(stored 1936.27, '.') == "1936.27000"

#include <cstdint>
#include <string>
#include <string_view>

#include "app/number/extended.h"
#include "app/number/real48.h"

namespace tavelo {

// value = digits * 10^-scale (negated when negative); digits below 10^14.
struct RateDecimal {
  std::uint64_t digits = 0;  // 0 for a zero rate
  int scale = 0;
  bool negative = false;
  Extended value = 0;  // the extended value nearest to the decimal
};

inline constexpr RateDecimal kOneRate{1, 0, false, 1.0L};

// The shortest decimal that ParseReal and NarrowToReal48 turn back into `rate`:
// at most 12 significant digits for the rates people write (every official
// rate), up to 14 for the six-byte values that no 12-digit decimal gives back.
// Remembers the last few rates asked for.
RateDecimal RateDecimalOf(const Real48& rate);

// amount * numerator / denominator, rounded to `decimals` (0..18) half away
// from zero. The amount is read with ParseReal(amount, separator) and its
// error propagates; a zero denominator throws EZeroDivide (EInvalidOp for a
// zero amount); a result beyond the extended range throws EOverflow.
std::string ConvertedAmountText(std::string_view amount, const RateDecimal& numerator, const RateDecimal& denominator,
                                int decimals, char separator);

// The rate field's text: the rate's decimal with at least 5 decimals and more
// as it needs them, up to 7 significant digits (rounded half away from zero).
std::string RateText(const Real48& rate, char separator);
std::string RateText(const Real48& rate);  // with the regional separator

}  // namespace tavelo
