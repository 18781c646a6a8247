#pragma once
// tavelo-convert's work between the command line and the terminal. Arguments
// come as UTF-8 (main converts them from the terminal's character set), so
// that the amount rule (amount_text.h) still sees U+00A0 and U+202F; messages
// go out in Windows-1252 through `Streams::error`, which main converts for the
// terminal. Results are written with the locale's decimal mark (--dot: ".").
//
//   runConvert({"100", "FRF"})                          -> 0, out "15.24\n"
//   runConvert({"--decimals", "3", "100", "FRF", "DEM"}) -> 0, out "29.816\n"
//   runConvert({"FRF"}, in "100\nx\n\n65596\n")          -> 1, out "15.24\n\n\n10000.05\n",
//        error "tavelo-convert: line 2: 'x' is not an amount: 'x' is not part of a number\n"
//   runConvert({"--csv", "2", "FRF"}, in "Dupont;100,50\n") -> 0, out "Dupont;100,50;15.32\n",
//        error "tavelo-convert: fields are separated by ';' ...\n"
//   runConvert({"1,000", "FRF"})  -> 1, error "tavelo-convert: '1,000' is not an amount: ambiguous, ..."
//   runConvert({"100", "XYZ"})    -> 2, error "tavelo-convert: unknown currency 'XYZ'\n" and the usage
//
// Standard input is read and standard output written as the lines go: one
// line (at most kMaxLine bytes) is held at a time, the output is flushed
// whenever the input has nothing ready, and a write error ends the run with
// status 1. Nothing throws.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::convert {

inline constexpr int kDefaultDecimals = 2;
inline constexpr int kMaxDecimals = 12;
// The longest line (or CSV record) converted; a longer one is an error for
// that line and is skipped without being held.
inline constexpr std::size_t kMaxLine = 64 * 1024;

struct Streams {
  int in = 0;   // amounts or CSV, read as they come
  int out = 1;  // results
  // One message (Windows-1252, ending with a newline), written at once.
  std::function<void(std::string_view)> error;
  // Called every 65536 lines with the input bytes read so far.
  std::function<void(std::size_t bytesRead)> progress;
};

// The exit status: 0, 1 when an amount or a write failed, 2 for a usage error.
int runConvert(const std::vector<std::string>& args, const Streams& streams) noexcept;

// The usage text (ends with a newline).
std::string usageText();

}  // namespace tavelo::convert
