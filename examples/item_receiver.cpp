// item_receiver: announces a buffer and prints the text of every item sent to it.
//
//   item_receiver COUNT
//
// Announces a buffer of 20 items of kind 7 to the programs of this session
// (start item_emitter first), then prints each item's text on its own line
// until COUNT items have come, or 30 seconds have passed. Needs the mapping
// server (KORVANE.EXE) on the session bus.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tavelo/errors/error_record.h>
#include <tavelo/messaging/gest_msg.h>
#include <tavelo/messaging/library_units.h>
#include <tavelo/platform/thread_messages.h>

#include "example_item.h"

using namespace tavelo;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1;
  lib::startLibrary();
  if (!platform::openApplicationQueue()) return 1;

  ExampleMsg rx;
  rx.Name = "VGExampleReceiver" + std::to_string(::getpid());  // the buffer's name: one per receiver
  int received = 0;
  // Each item notice names a slot of our buffer: read it, print it, free it.
  platform::setApplicationMessageHandler([&](platform::ThreadMessage& message, bool& handled) {
    if (message.message != messaging::kMsgItemNotice) return;
    handled = true;
    const auto slot = static_cast<std::uint16_t>(message.wParam);
    const auto item = rx._Buffer.itemAt(slot);
    const std::string text(reinterpret_cast<const char*>(item.data()), item.size());
    std::printf("%s\n", text.c_str());  // up to the first NUL
    std::fflush(stdout);
    rx._Buffer.FKillItem(slot);
    ++received;
  });

  rx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, 20, "EXAMPLE");
  if (rx._Handle == 0) {
    std::fprintf(stderr, "item_receiver: could not announce (is KORVANE.EXE running?)\n");
    return 1;
  }
  platform::runMessageLoop([&] { return received >= count; },
                           std::chrono::steady_clock::now() + std::chrono::seconds(30));
  platform::setApplicationMessageHandler({});
  lib::stopLibrary();
  return received >= count ? 0 : 1;
}
