// tavelo-logread: prints an error log file, one line per record.
//
//   tavelo-logread tavelo.LOG
//   #1 exe="tavelo" unit="U_TaskL" class="TCTaskList" path="\\FInit" code=8 sub=2 msg="..."

#include <getopt.h>

#include <iostream>

#include "platform/standard_options.h"
#include "tools/common/long_options.h"
#include "tools/logread/log_reader.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tavelo-logread LOGFILE\n"
    "Prints each 720-byte error record of LOGFILE on one line.\n"
    "       tavelo-logread --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  const auto answered = tavelo::platform::answerStandardOptions(argc, argv, "tavelo-logread", TAVELO_VERSION, kUsage);
  if (answered) {
    return *answered;
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return 2;
  }
  // One word: the log file, or an option it does not take (./-name reads such a file).
  constexpr option kNoOptions[] = {{nullptr, 0, nullptr, 0}};
  tavelo::tools::LongOptions options(argc, argv, kNoOptions, false);
  const auto step = options.next();
  if (step.kind != tavelo::tools::LongOptions::Step::Kind::Operand) {
    return tavelo::platform::answerUnknownOption("tavelo-logread", kUsage, step.word);
  }
  return tavelo::logread::printLogFile(argv[1], std::cout, std::cerr);
}
