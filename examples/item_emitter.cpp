// item_emitter: sends each of its arguments as one item to item_receiver.
//
//   item_emitter TEXT...
//
// Start it first: it waits up to 30 seconds for a receiver of its kind (7) to
// announce a buffer, then sends the texts, one item each. Needs the mapping
// server (KORVANE.EXE) on the session bus.

#include <chrono>
#include <cstdio>
#include <cstring>

#include <tavelo/errors/error_record.h>
#include <tavelo/messaging/gest_msg.h>
#include <tavelo/messaging/library_units.h>
#include <tavelo/platform/thread_messages.h>

#include "example_item.h"

using namespace tavelo;

int main(int argc, char** argv) {
  lib::startLibrary();
  if (!platform::openApplicationQueue()) return 1;

  ExampleMsg tx;
  tx.Name = "VGExampleEmitter";
  tx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleEmitter, 0, "EXAMPLE");
  // Announcements reach the emitter through the application's message handler.
  platform::setApplicationMessageHandler(
      [&tx](platform::ThreadMessage& message, bool& handled) { tx.PAppMessage(message, handled); });
  std::printf("waiting for a receiver\n");
  std::fflush(stdout);
  platform::runMessageLoop([&tx] { return tx._Linked; }, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (!tx._Linked) {
    std::fprintf(stderr, "item_emitter: no receiver announced itself\n");
    return 1;
  }

  int sent = 0;
  for (int i = 1; i < argc; ++i) {
    auto* item = static_cast<char*>(tx.FGetItem());  // nullptr: the buffer is full
    if (item == nullptr) break;
    std::memset(item, 0, kExampleItemSize);
    std::strncpy(item, argv[i], kExampleItemSize - 1);
    if (tx.FPostItem()) ++sent;
  }
  std::printf("sent %d items\n", sent);
  platform::setApplicationMessageHandler({});
  lib::stopLibrary();
  return sent == argc - 1 ? 0 : 1;
}
