#pragma once
// tavelo-convert's work between the command line and the terminal. Texts in and
// out are Windows-1252; main() converts them at the boundary and sets the locale
// whose decimal symbol both the amount read and the amount written use.
//
//   runConvert({"100", "FRF"})                          -> 0, out "15.24\n"
//   runConvert({"--decimals", "3", "100", "FRF", "DEM"}) -> 0, out "29.816\n"
//   runConvert({"1.2.3", "FRF"})  -> 1, err "tavelo-convert: '1.2.3' is not a valid floating point value.\n"
//   runConvert({"100", "XYZ"})    -> 2, err "tavelo-convert: unknown currency 'XYZ'\n" and the usage
//
// Nothing is read or written but the arguments and the two texts returned.

#include <string>
#include <string_view>
#include <vector>

#include "tools/convert/currency_codes.h"

namespace tavelo::convert {

inline constexpr int kDefaultDecimals = 2;
inline constexpr int kMaxDecimals = 12;

struct Outcome {
  int status = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

Outcome runConvert(const std::vector<std::string>& args);

// The amount converted as the window shows it with `decimals` decimals: from a
// national currency to the euro as the euro field shows it, from the euro as the
// main-currency field shows it, between two national currencies as the
// destination field shows it (from the unrounded euro amount). Throws the
// window's errors (EConvertError for an amount that does not parse, EOverflow).
//   convertAmount("100", FRF, EUR, 2) == "15.24"
//   convertAmount("100", FRF, DEM, 3) == "29.816"
std::string convertAmount(std::string_view amount, const Currency& from, const Currency& to, int decimals);

// The usage text (ends with a newline).
std::string usageText();

}  // namespace tavelo::convert
