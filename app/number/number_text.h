#pragma once
// Number texts: fixed-point and general forms of extended values, and parsing,
// with the regional decimal separator (platform::decimalSeparator()).
//
// Digits come from the 18 leading significant decimal digits of the value,
// rounded once; a shown text then rounds on the single first dropped digit.
//
//   FixedText(15.2449017…, 6, 2)  == "15.24"
//   FixedText(1524490.17…, 6, 2)  == "1.52449E6"   (more than p integer digits)
//   FixedText(-0.004, 6, 2)       == "-0.00"
//   GeneralText(6.55956999999762…) == "6.55956999999762"
//   GeneralText(0.00001)           == "1E-5"
//   ParseReal(" 12.5 ")            == 12.5
//   ParseReal("1,5")               -> throws EConvertError "'1,5' is not a valid floating point value"
//   ParseReal("1E-5000")           -> throws (exponent digits stop at 500)
//   ParseInteger("$1F")            == 31

#include <cstdint>
#include <string>
#include <string_view>

#include "app/number/extended.h"

namespace tavelo {

// Fixed-point text with `decimals` decimals and at most `precision` significant
// digits; the exponent layout when the integer digits exceed `precision`.
// precision is clamped to 2..18, decimals to 0..18.
std::string FixedText(Extended value, int precision, int decimals);
std::string FixedText(Extended value, int precision, int decimals, char separator);

// Shortest text of up to 15 significant digits.
std::string GeneralText(Extended value);
std::string GeneralText(Extended value, char separator);

// Parses a decimal number to the nearest extended value; throws EConvertError
// with the whole text. Too large for extended fails; too small gives 0.
Extended ParseReal(std::string_view text);
Extended ParseReal(std::string_view text, char separator);
// The same without the exception: false when the text does not parse.
bool TryParseReal(std::string_view text, char separator, Extended& result);

// Parses a signed 32-bit integer (decimal, or "$" and hexadecimal digits);
// throws EConvertError "'%s' is not a valid integer value".
std::int32_t ParseInteger(std::string_view text);
bool TryParseInteger(std::string_view text, std::int32_t& result);

}  // namespace tavelo
