// One emitter used from several threads at once, over the fakes: every post
// that answers true is received, once, with what its own thread wrote. Runs
// with the unit tests and under ThreadSanitizer (label tsan).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "lib/messaging/gest_msg_internal.h"
#include "tests/lib/messaging/in_process_link.h"

namespace tavelo::messaging {
namespace {

constexpr std::uint16_t kItemSize = 16;
constexpr std::uint8_t kKind = 5;
constexpr int kThreads = 2;
constexpr int kPerThread = 500;  // all in the buffer at once: no draining needed

class SmallMsg final : public TCGestMsg {
 public:
  SmallMsg() : TCGestMsg(nullptr) {}
  std::uint16_t FItemSize() override { return kItemSize; }
  std::uint8_t FMsgKind() override { return kKind; }
};

struct Tag {
  std::uint32_t thread;
  std::uint32_t n;
};

TEST(EmitterThreads, EveryPostThatAnswersTrueIsReceivedOnceAsItsThreadWroteIt) {
  testing::InProcessLink link;
  SmallMsg tx;
  tx.PInitMsg(0, 0, errors::RouteFile, kRoleEmitter, 0, "THR");
  platform::setApplicationMessageHandler(
      [&tx](platform::ThreadMessage& message, bool& handled) { tx.PAppMessage(message, handled); });
  SmallMsg rx;
  rx.Name = "VGThreads";
  rx.PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, kThreads * kPerThread, "THR");
  ASSERT_NE(rx._Handle, 0);
  platform::dispatchPendingMessages();
  ASSERT_TRUE(tx._Linked);
  platform::setApplicationMessageHandler({});

  std::vector<int> accepted(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n) {
        void* const item = tx.FGetItem();
        if (item == nullptr) continue;
        // Yields widen the window in which the other thread uses the emitter.
        std::this_thread::yield();
        const Tag tag{static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(n)};
        std::memcpy(item, &tag, sizeof tag);
        std::this_thread::yield();
        if (tx.FPostItem()) ++accepted[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Each notice names a slot whose item is taken once; the tags say who wrote it.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> seen;
  int received = 0;
  while (const std::optional<platform::ThreadMessage> message = link.queues.take()) {
    if (message->message != kMsgItemNotice) continue;
    const auto slot = static_cast<buffer::UWord>(message->wParam);
    ASSERT_TRUE(rx._Buffer.takeSent(slot)) << "slot " << slot << " noticed but not sent";
    Tag tag{};
    std::memcpy(&tag, rx._Buffer.itemAt(slot).data(), sizeof tag);
    ++seen[{tag.thread, tag.n}];
    ASSERT_EQ(rx._Buffer.FKillItem(slot)->Code, 0);
    ++received;
  }
  EXPECT_EQ(received, accepted[0] + accepted[1]);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(accepted[t], kPerThread) << "thread " << t;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(received)) << "an item received twice";
  for (const auto& [tag, count] : seen) EXPECT_EQ(count, 1) << "thread " << tag.first << " item " << tag.second;
  EXPECT_TRUE(link.boxes.texts().empty());
}

}  // namespace
}  // namespace tavelo::messaging
