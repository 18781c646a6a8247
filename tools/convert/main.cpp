// tavelo-convert: converts one amount as the Tavelo window does, for scripts.
//
//   tavelo-convert 100 FRF                    -> 15.24
//   tavelo-convert --decimals 3 100 FRF DEM   -> 29.816
//   tavelo-convert --list                     -> the currency table
//
// It uses the user's locale for the decimal symbol, as the window does, and
// reads no settings file and opens no display.

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/decimal_separator.h"
#include "tools/convert/convert_command.h"
#include "tools/convert/terminal_text.h"

namespace {

bool writeAll(std::FILE* stream, const std::string& text) {
  if (text.empty()) return true;
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  tavelo::platform::refreshDecimalSeparator();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tavelo::convert::fromTerminal(argv[i]));

  const tavelo::convert::Outcome outcome = tavelo::convert::runConvert(args);
  const bool written = writeAll(stdout, tavelo::convert::toTerminal(outcome.out));
  writeAll(stderr, tavelo::convert::toTerminal(outcome.err));
  if (!written) {
    writeAll(stderr, "tavelo-convert: cannot write the result\n");
    return 1;
  }
  return outcome.status;
}
