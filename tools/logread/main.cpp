// tavelo-logread: prints an error log file, one line per record.
//
//   tavelo-logread tavelo.LOG
//   #1 exe="tavelo" unit="U_TaskL" class="TCTaskList" path="\\FInit" code=8 sub=2 msg="..."

#include <iostream>

#include "tools/logread/log_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tavelo-logread LOGFILE\n"
                 "Prints each 720-byte error record of LOGFILE on one line.\n";
    return 2;
  }
  return tavelo::logread::printLogFile(argv[1], std::cout, std::cerr);
}
