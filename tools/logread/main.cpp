// tavelo-logread: prints an error log file, one line per record.
//
//   tavelo-logread tavelo.LOG
//   #1 exe="tavelo" unit="U_TaskL" class="TCTaskList" path="\\FInit" code=8 sub=2 msg="..."

#include <iostream>

#include "platform/standard_options.h"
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
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
    return tavelo::platform::answerUnknownOption("tavelo-logread", kUsage, argv[1]);  // ./-name reads such a file
  }
  if (argc != 2) {
    std::cerr << kUsage;
    return 2;
  }
  return tavelo::logread::printLogFile(argv[1], std::cout, std::cerr);
}
