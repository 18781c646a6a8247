// Two parties on one shared header at the same moment, as two threads on one
// view (so that ThreadSanitizer, in the tsan build, sees every access): every
// change of a slot's owner must be taken by exactly one of them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include "tests/lib/buffer/buffer_test_support.h"

namespace tavelo::buffer {
namespace {

using namespace testing;

class SharedHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    initBufferUnit();
    layOutShared(m_rx, m_mem.data(), m_mem.size(), kItems, sizeof(std::uint32_t));
    ASSERT_EQ(m_rx.Err.Code, 0);
    ASSERT_EQ(m_tx.FSubscribe(m_mem.data(), m_mem.size())->Code, 0);
  }

  std::size_t slotsInUse() const {
    std::size_t used = 0;
    for (std::size_t i = 0; i < kItems; ++i) used += u8At(m_mem.data(), usedOffset(i)) != 0 ? 1 : 0;
    return used;
  }

  static constexpr UWord kItems = 4;
  ExactMemory m_mem{laidOutSize(kItems, sizeof(std::uint32_t))};
  TOBuffer m_rx;
  TOBuffer m_tx;
};

// An emitter cycles the lowest slot while a second party frees it again and
// again: each reservation is freed exactly once, and UsedCount ends equal to
// the slots in use.
TEST_F(SharedHeader, ASlotFreedTwiceAtOnceIsFreedOnce) {
  constexpr int kCycles = 20000;
  std::atomic<bool> done{false};
  int reserved = 0;
  int freedByEmitter = 0;
  int freedBySecond = 0;
  int refusedAsFree = 0;
  std::thread second([&] {
    TOBuffer other;
    if (other.FSubscribe(m_mem.data(), m_mem.size())->Code != 0) return;
    while (!done.load(std::memory_order_acquire)) {
      const errors::TPError outcome = other.FKillItem(0);
      if (outcome->Code == 0) ++freedBySecond;
    }
  });
  for (int i = 0; i < kCycles; ++i) {
    void* item = nullptr;
    const UWord id = m_tx.FReserveItem(item);
    if (item == nullptr) continue;
    ++reserved;
    m_tx.FSendItem(id);
    const errors::TPError outcome = m_tx.FKillItem(id);
    if (outcome->Code == 0) {
      ++freedByEmitter;
    } else {
      EXPECT_EQ(outcome->Code, 10);
      EXPECT_EQ(outcome->SubCode, 5);
      ++refusedAsFree;
    }
  }
  done.store(true, std::memory_order_release);
  second.join();

  EXPECT_EQ(u16At(m_mem.data(), kOffUsedCount), slotsInUse());
  EXPECT_EQ(freedByEmitter + freedBySecond + static_cast<int>(slotsInUse()), reserved);
  EXPECT_GT(reserved, 0);
}

// An emitter sends numbered items and, as when its notice cannot be posted,
// tries to take each back at once, while a receiver takes whatever is sent:
// every item is taken exactly once, by one of them, with its bytes whole.
TEST_F(SharedHeader, ASentItemIsTakenByExactlyOneParty) {
  constexpr std::uint32_t kItemsSent = 20000;
  std::vector<int> taken(kItemsSent, 0);  // index: item number; receiver's and emitter's takes
  std::atomic<bool> done{false};
  std::size_t takenByReceiver = 0;
  std::thread receiver([&] {
    for (bool last = false; !last;) {
      last = done.load(std::memory_order_acquire);  // one more pass after the end
      for (UWord slot = 0; slot < kItems; ++slot) {
        if (!m_rx.takeSent(slot)) continue;
        std::uint32_t number = 0;
        std::memcpy(&number, m_rx.itemAt(slot).data(), sizeof number);
        if (number < kItemsSent) ++taken[number];
        ++takenByReceiver;
        m_rx.FKillItem(slot);
      }
    }
  });
  std::size_t takenBack = 0;
  for (std::uint32_t n = 0; n < kItemsSent;) {
    void* item = nullptr;
    const UWord id = m_tx.FReserveItem(item);
    if (item == nullptr) {
      std::this_thread::yield();
      continue;
    }
    std::memcpy(item, &n, sizeof n);
    ASSERT_EQ(m_tx.FSendItem(id)->Code, 0);
    if (m_tx.takeSent(id)) {
      ++taken[n];
      ++takenBack;
      m_tx.FKillItem(id);
    }
    ++n;
  }
  done.store(true, std::memory_order_release);
  receiver.join();

  std::size_t notOnce = 0;
  for (const int count : taken) notOnce += count != 1 ? 1 : 0;
  EXPECT_EQ(notOnce, 0U) << "items taken twice or never";
  EXPECT_EQ(takenByReceiver + takenBack, kItemsSent);
  EXPECT_EQ(u16At(m_mem.data(), kOffUsedCount), 0);
  EXPECT_EQ(slotsInUse(), 0U);
}

}  // namespace
}  // namespace tavelo::buffer
