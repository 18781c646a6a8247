// The inspector test's programs, built on the library:
//
//   inspect_peer receiver NAME SECONDS
//     sets up a receiver of 50 items of 720 bytes under the mapping name
//     NAME + "Rx", announces it (kind 2), prints "announced HANDLE" (or "not
//     announced", exit 3) and takes the item notices without taking the
//     items, so that what was sent stays sent; runs until SIGTERM or SECONDS.
//   inspect_peer emitter ITEMS SECONDS
//     prints "ready" once its queue is open, links on an announcement of kind
//     2, posts ITEMS items, prints "posted ITEMS" (or "not linked", exit 4),
//     then keeps running until SIGTERM or SECONDS.
//
// Exit status 0 after SIGTERM or SECONDS; 2 bad usage.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tavelo/errors/error_record.h>
#include "platform/thread_messages_internal.h"
#include "tests/lib/messaging/link_peers.h"

namespace {

using namespace tavelo;
using messaging::testing::CountingBoxes;
using messaging::testing::LinkMsg;

void stopOnSignal(int) { platform::requestMessageLoopStop(); }

int receiver(const std::string& name, std::chrono::steady_clock::time_point deadline) {
  LinkMsg rx;
  rx.Name = "Rx";
  platform::setApplicationMessageHandler([](platform::ThreadMessage& m, bool& handled) {
    if (m.message == messaging::kMsgItemNotice) handled = true;
  });
  rx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, messaging::testing::kLinkItems, name);
  if (rx._Handle == 0) {
    std::printf("not announced\n");
    return 3;
  }
  std::printf("announced %d\n", rx._Handle);
  std::fflush(stdout);
  platform::runMessageLoop({}, deadline);
  return 0;
}

int emitter(long items, std::chrono::steady_clock::time_point deadline) {
  LinkMsg tx;
  tx.Name = "Tx";
  tx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleEmitter, messaging::testing::kLinkItems, "INSPECT");
  platform::setApplicationMessageHandler(
      [&tx](platform::ThreadMessage& m, bool& handled) { tx.PAppMessage(m, handled); });
  std::printf("ready\n");
  std::fflush(stdout);
  platform::runMessageLoop([&tx] { return tx._Linked; }, deadline);
  if (!tx._Linked) {
    std::printf("not linked\n");
    return 4;
  }
  for (long n = 0; n < items; ++n) {
    void* item = tx.FGetItem();
    if (item == nullptr) return 5;
    messaging::testing::fillItem(item, static_cast<std::uint32_t>(n));
    if (!tx.FPostItem()) return 5;
  }
  std::printf("posted %ld\n", items);
  std::fflush(stdout);
  platform::runMessageLoop({}, deadline);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: inspect_peer receiver NAME SECONDS | emitter ITEMS SECONDS\n");
    return 2;
  }
  const std::string role = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::strtol(argv[3], nullptr, 10));
  ::signal(SIGTERM, &stopOnSignal);
  messaging::testing::startLibrary();
  CountingBoxes boxes;
  if (!platform::openApplicationQueue()) return 3;
  const int status = role == "receiver"  ? receiver(argv[2], deadline)
                     : role == "emitter" ? emitter(std::strtol(argv[2], nullptr, 10), deadline)
                                         : 2;
  platform::setApplicationMessageHandler({});
  messaging::testing::stopLibrary();
  return status;
}
