// The link test's emitter: waits for an announcement of kind 2, then posts
// ITEMS items of 720 bytes (item n carries n, see link_peers.h).
//
//   link_emitter ITEMS SECONDS
//
// Prints "ready" once its queue is open and its hook installed, "linked
// HANDLE" once linked, then "posted N refused R full F boxes B" (R: posts
// that answered false, each item then posted again; F: times the buffer had
// no free item; B: boxes other than those two kinds). Exit status 0 when every
// item was posted; 2 bad usage, 3 no queue, 4 not linked within SECONDS, 5 not
// every item posted by then.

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: link_emitter ITEMS SECONDS\n");
    return 2;
  }
  const long items = std::strtol(argv[1], nullptr, 10);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::strtol(argv[2], nullptr, 10));
  ::signal(SIGTERM, &stopOnSignal);

  messaging::testing::startLibrary();
  CountingBoxes boxes;
  if (!platform::openApplicationQueue()) return 3;
  LinkMsg tx;
  tx.Name = "VGLinkEmitter";
  tx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleEmitter, messaging::testing::kLinkItems, "LINKTEST");
  platform::setApplicationMessageHandler(
      [&tx](platform::ThreadMessage& m, bool& handled) { tx.PAppMessage(m, handled); });
  std::printf("ready\n");
  std::fflush(stdout);

  platform::runMessageLoop([&tx] { return tx._Linked; }, deadline);
  if (!tx._Linked) {
    std::printf("not linked\n");
    return 4;
  }
  std::printf("linked %d\n", tx._Handle);

  long refused = 0;
  long full = 0;
  for (long n = 0; n < items; ++n) {
    void* item = nullptr;
    while ((item = tx.FGetItem()) == nullptr) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::printf("posted %ld refused %ld full %ld: out of time\n", n, refused, full);
        return 5;
      }
      ++full;
      ::usleep(200);
    }
    messaging::testing::fillItem(item, static_cast<std::uint32_t>(n));
    if (!tx.FPostItem()) {
      // Not delivered (the notice could not be posted, or the send was
      // refused): the same item again.
      ++refused;
      --n;
    }
  }
  const int otherBoxes = boxes.total() - boxes.counts[std::string(messaging::kMsgBufferFull)] -
                         boxes.counts[std::string(messaging::kMsgSendRefused)];
  std::printf("posted %ld refused %ld full %ld boxes %d\n", items, refused, full, otherBoxes);
  std::fflush(stdout);
  platform::setApplicationMessageHandler({});
  messaging::testing::stopLibrary();
  return 0;
}
