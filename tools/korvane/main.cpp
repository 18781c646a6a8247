// KORVANE.EXE: the mapping server. Owns the bus name of the ProgID
// "KorvaneHub" on the session bus and hands out handles of named mappings
// (OpenChannel, ChannelName, ChannelSize) to the programs that share them.
// Started by the session bus at the first call to that name (its activation
// file), or by hand; runs until SIGINT or SIGTERM, or until the bus goes away.

#include <iostream>

#include "platform/standard_options.h"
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
  if (argc != 1) return tavelo::platform::answerUnknownOption("KORVANE.EXE", kUsage, argv[1]);
  return tavelo::korvane::runHubServer(std::cerr);
}
