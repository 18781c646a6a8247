// KORVANE.EXE: the mapping server. Owns the bus name of the ProgID
// "KorvaneHub" on the session bus and hands out handles of named mappings
// (OpenChannel, ChannelName, ChannelSize) to the programs that share them.
// Started by the session bus at the first call to that name (its activation
// file), or by hand; runs until SIGINT or SIGTERM, or until the bus goes away.

#include <getopt.h>

#include <iostream>

#include "platform/standard_options.h"
#include "tools/common/long_options.h"
#include "tools/korvane/hub_server.h"

namespace {

constexpr std::string_view kUsage =
    "usage: KORVANE.EXE\n"
    "Serves the mapping server on the session bus (DBUS_SESSION_BUS_ADDRESS).\n"
    "       KORVANE.EXE --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  const auto answered = tavelo::platform::answerStandardOptions(argc, argv, "KORVANE.EXE", TAVELO_VERSION, kUsage);
  if (answered) {
    return *answered;
  }
  // It takes no argument: the first word there is, option or not, is unknown.
  constexpr option kNoOptions[] = {{nullptr, 0, nullptr, 0}};
  tavelo::tools::LongOptions options(argc, argv, kNoOptions, false);
  if (const auto step = options.next(); step.kind != tavelo::tools::LongOptions::Step::Kind::End) {
    return tavelo::platform::answerUnknownOption("KORVANE.EXE", kUsage, step.word);
  }
  return tavelo::korvane::runHubServer(std::cerr);
}
