// tavelo-convert: converts amounts as the Tavelo window does, for scripts.
//
//   tavelo-convert 100 FRF                    -> 15.24
//   tavelo-convert --decimals 3 100 FRF DEM   -> 29.816
//   tavelo-convert FRF < amounts.txt          -> one result per line, as they come
//   tavelo-convert --csv 2 FRF < file.csv     -> each record with its amount converted
//   tavelo-convert --list                     -> the currencies
//
// It uses the user's locale for the decimal mark it reads and writes, as the
// window does, and reads no settings file and opens no display.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/decimal_separator.h"
#include "tools/convert/convert_command.h"
#include "tools/convert/terminal_text.h"

namespace {

// Inputs at least this long show a progress line on a terminal.
constexpr std::size_t kLargeInput = 4 << 20;

void writeError(std::string_view cp1252) {
  const std::string shown = tavelo::convert::toTerminal(cp1252);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

// The size of standard input when it is a regular file; 0 otherwise.
std::size_t inputSize() {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::size_t>(status.st_size);
}

int run(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  tavelo::platform::refreshDecimalSeparator();
  // A closed pipe is a write error the program reports, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(tavelo::convert::utf8FromTerminal(argv[i]));

  tavelo::convert::Streams streams;
  streams.error = writeError;
  bool progressShown = false;
  const std::size_t total = inputSize();
  if (::isatty(STDERR_FILENO) == 1 && total >= kLargeInput) {
    streams.progress = [&progressShown, total](std::size_t done) {
      std::fprintf(stderr, "\rtavelo-convert: %3d%% of %zu bytes", static_cast<int>(done * 100 / total), total);
      std::fflush(stderr);
      progressShown = true;
    };
  }
  const int status = tavelo::convert::runConvert(args, streams);
  if (progressShown) std::fputs("\r\033[K", stderr);  // the progress line goes away
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // runConvert lets nothing escape; this catches what the set-up around it
  // could throw (the arguments' copies).
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("tavelo-convert: out of memory\n", stderr);
  } catch (...) {
    std::fputs("tavelo-convert: unexpected error\n", stderr);
  }
  return 1;
}
