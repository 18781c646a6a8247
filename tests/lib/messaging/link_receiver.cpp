// The link test's receiver: sets up a buffer of 50 items of 720 bytes under
// NAME, announces it with kind 2, then takes item notices until ITEMS have
// come, checking each item's bytes and freeing its slot. With ANNOUNCE_MS, it
// announces again every ANNOUNCE_MS milliseconds while it waits, as the error
// server does. SIGTERM ends the wait.
//
//   link_receiver ITEMS SECONDS NAME [ANNOUNCE_MS]
//
// Prints "announced HANDLE" (or "not announced"), then "notices N distinct D
// duplicate U bad B wrongkind K killfail F used S boxes X": notices taken,
// distinct items 0..ITEMS-1 among them, items seen twice, items whose bytes
// were wrong, notices of another kind, slots that could not be freed, slots
// still in use at the end, boxes shown. Exit status 0 when every item came
// once, whole, and the buffer ended empty; 2 bad usage, 3 not announced,
// 4 anything else.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <tavelo/buffer/global_mem.h>
#include <tavelo/errors/error_record.h>
#include <tavelo/errors/outcome_codes.h>
#include "platform/thread_messages_internal.h"
#include "tests/lib/messaging/link_peers.h"

namespace {

using namespace tavelo;
using messaging::testing::CountingBoxes;
using messaging::testing::LinkMsg;

void stopOnSignal(int) { platform::requestMessageLoopStop(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: link_receiver ITEMS SECONDS NAME [ANNOUNCE_MS]\n");
    return 2;
  }
  const std::chrono::milliseconds announceEvery(argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0);
  const auto items = static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::strtol(argv[2], nullptr, 10));
  ::signal(SIGTERM, &stopOnSignal);

  messaging::testing::startLibrary();
  CountingBoxes boxes;
  if (!platform::openApplicationQueue()) return 4;
  LinkMsg rx;
  rx.Name = "VGLinkReceiver";

  std::size_t notices = 0, distinct = 0, duplicate = 0, bad = 0, wrongKind = 0, killFail = 0;
  std::vector<bool> seen(items, false);
  platform::setApplicationMessageHandler([&](platform::ThreadMessage& m, bool& handled) {
    if (m.message != messaging::kMsgItemNotice) return;
    handled = true;
    ++notices;
    if (m.lParam != messaging::testing::kLinkKind) ++wrongKind;
    const auto slot = static_cast<std::uint16_t>(m.wParam);
    const std::optional<std::uint32_t> n = messaging::testing::checkItem(rx._Buffer.itemAt(slot));
    if (!n || *n >= items) {
      ++bad;
    } else if (seen[*n]) {
      ++duplicate;
    } else {
      seen[*n] = true;
      ++distinct;
    }
    if (rx._Buffer.FKillItem(slot)->Code != errors::kCodeSuccess) ++killFail;
  });

  rx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, messaging::testing::kLinkItems, argv[3]);
  if (rx._Handle == 0) {
    std::printf("not announced\n");
    return 3;
  }
  std::printf("announced %d\n", rx._Handle);
  std::fflush(stdout);

  const auto allCame = [&] { return notices >= items; };
  if (announceEvery.count() > 0) {
    for (;;) {
      const auto next = std::min(std::chrono::steady_clock::now() + announceEvery, deadline);
      if (platform::runMessageLoop(allCame, next) != platform::LoopExit::Deadline) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      rx._PPostLink(rx._Handle);
    }
  } else {
    platform::runMessageLoop(allCame, deadline);
  }
  // A little longer, so that a notice posted twice would be seen.
  platform::runMessageLoop({}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));

  const auto& mem = *static_cast<const buffer::TGlobalMem*>(rx._View);
  std::size_t used = mem.UsedCount;
  for (const buffer::TBuffSlot& slot : mem.Slots) used += slot.Used;
  const int shown = boxes.total();
  std::printf("notices %zu distinct %zu duplicate %zu bad %zu wrongkind %zu killfail %zu used %zu boxes %d\n", notices,
              distinct, duplicate, bad, wrongKind, killFail, used, shown);
  std::fflush(stdout);
  platform::setApplicationMessageHandler({});
  messaging::testing::stopLibrary();
  const bool whole = notices == items && distinct == items && duplicate == 0 && bad == 0 && wrongKind == 0 &&
                     killFail == 0 && used == 0 && shown == 0;
  return whole ? 0 : 4;
}
