#pragma once
// tavelo-convert's work between the command line and the terminal. Texts in
// arguments and messages are Windows-1252; main() converts them at the
// boundary and sets the locale whose decimal symbol the results are written
// with (amounts and rates are read with either "." or ",").
//
//   runConvert({"100", "FRF"})                          -> 0, out "15.24\n"
//   runConvert({"--decimals", "3", "100", "FRF", "DEM"}) -> 0, out "29.816\n"
//   runConvert({"FRF"}, input "100\nx\n65596\n")        -> 1, out "15.24\n\n10000.05\n",
//                           err "tavelo-convert: line 2: 'x' is not a valid floating point value.\n"
//   runConvert({"--csv", "2", "FRF"}, input "a,100\n")  -> 0, out "a,100,15.24\n"
//   runConvert({"1.2.3", "FRF"})  -> 1, err "tavelo-convert: '1.2.3' is not a valid floating point value.\n"
//   runConvert({"100", "XYZ"})    -> 2, err "tavelo-convert: unknown currency 'XYZ'\n" and the usage
//
// Nothing is read but the arguments and, for amounts from standard input, the
// text `input` gives; nothing is written but the texts returned.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/number/real48.h"
#include "tools/convert/currency_codes.h"

namespace tavelo::convert {

inline constexpr int kDefaultDecimals = 2;
inline constexpr int kMaxDecimals = 12;

struct Outcome {
  int status = 0;
  std::string out;  // standard output: bytes as they are (CSV fields pass through)
  std::string err;  // standard error, Windows-1252
};

struct Input {
  // All of standard input; asked only when the amounts come from there.
  std::function<std::string()> readAll;
  // Called now and then while a long input is converted.
  std::function<void(std::size_t bytesDone, std::size_t bytesTotal)> progress;
};

Outcome runConvert(const std::vector<std::string>& args, const Input& input = {});

// The usage text (ends with a newline).
std::string usageText();

}  // namespace tavelo::convert
