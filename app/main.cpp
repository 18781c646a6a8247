// Tavelo: the euro converter.
#include "app/window/program.h"
#include "platform/standard_options.h"

#ifndef TAVELO_VERSION
// Passed as the version text when the build defines no TAVELO_VERSION.
#define TAVELO_VERSION "0"
#endif

namespace {

constexpr std::string_view kUsage =
    "Usage: tavelo [--help | --version]\n"
    "Opens the euro converter window. It takes no other options; its settings\n"
    "are kept in Tavelo.ini in the user's configuration directory.\n";

}  // namespace

int main(int argc, char** argv) {
  // A returned value means a standard option was answered; it becomes the exit status.
  if (const auto answered = tavelo::platform::answerStandardOptions(argc, argv, "tavelo", TAVELO_VERSION, kUsage)) {
    return *answered;
  }
  // Any other argument is refused, quoting the first one.
  if (argc > 1) return tavelo::platform::answerUnknownOption("tavelo", kUsage, argv[1]);
  // Only a run with no arguments reaches the window.
  return tavelo::window::runProgram(argc, argv);
}
