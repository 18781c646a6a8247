// tavelo-convert: converts amounts as the Tavelo window does, for scripts.
//
//   tavelo-convert 100 FRF                    -> 15.24
//   tavelo-convert --decimals 3 100 FRF DEM   -> 29.816
//   tavelo-convert FRF < amounts.txt          -> one result per line
//   tavelo-convert --list                     -> the currencies
//
// It uses the user's locale for the decimal mark it writes, as the window
// does, and reads no settings file and opens no display.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/decimal_separator.h"
#include "tools/convert/convert_command.h"
#include "tools/convert/terminal_text.h"

namespace {

// Inputs at least this long show a progress line on a terminal.
constexpr std::size_t kLargeInput = 4 << 20;

bool writeAll(std::FILE* stream, const std::string& text) {
  if (text.empty()) return true;
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

std::string readStandardInput() {
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  tavelo::platform::refreshDecimalSeparator();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tavelo::convert::fromTerminal(argv[i]));

  tavelo::convert::Input input;
  input.readAll = readStandardInput;
  bool progressShown = false;
  if (::isatty(STDERR_FILENO) == 1) {
    input.progress = [&progressShown](std::size_t done, std::size_t total) {
      if (total < kLargeInput) return;
      std::fprintf(stderr, "\rtavelo-convert: %3d%% of %zu bytes", static_cast<int>(done * 100 / total), total);
      std::fflush(stderr);
      progressShown = true;
    };
  }

  const tavelo::convert::Outcome outcome = tavelo::convert::runConvert(args, input);
  if (progressShown) std::fputs("\r\033[K", stderr);  // the progress line goes away
  // Results are digits, and CSV fields pass through as they came.
  const bool written = writeAll(stdout, outcome.out);
  writeAll(stderr, tavelo::convert::toTerminal(outcome.err));
  if (!written) {
    writeAll(stderr, "tavelo-convert: cannot write the result\n");
    return 1;
  }
  return outcome.status;
}
