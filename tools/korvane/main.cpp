// KORVANE.EXE: the mapping server. Owns the bus name of the ProgID
// "KorvaneHub" on the session bus and hands out handles of named mappings
// (OpenChannel, ChannelName, ChannelSize) to the programs that share them.
// Started by the session bus at the first call to that name (its activation
// file), or by hand; runs until SIGINT or SIGTERM, or until the bus goes away.

#include <iostream>

#include "tools/korvane/hub_server.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::cerr << "usage: KORVANE.EXE\n"
                 "Serves the mapping server on the session bus (DBUS_SESSION_BUS_ADDRESS).\n";
    return 2;
  }
  return tavelo::korvane::runHubServer(std::cerr);
}
