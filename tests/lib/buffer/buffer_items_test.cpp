// Item cycles: reserve, send, kill. A receiver lays 3 items of 10 bytes out in
// one view of a memory, an emitter subscribes to a second view of it at another
// address, as two processes would; the slots are read byte by byte.

#include <tavelo/buffer/buffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavelo/errors/outcome_codes.h>
#include "tests/lib/buffer/buffer_test_support.h"
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::buffer {
namespace {

using namespace testing;

enum class Op {
  Reserve,   // by the emitter; `id` is the slot expected, kNone for no item
  Send,      // by the emitter
  Kill,      // by the receiver
  DropItem,  // the slot's Item field written 0 in the memory
  Claim,     // the slot's Used byte written 1 in the memory
};

constexpr int kNone = -1;

struct Step {
  Op op;
  int id;
  std::uint8_t code = 0;
  std::uint16_t subCode = 0;
};

struct CycleRow {
  const char* name;
  std::vector<Step> steps;
  std::string slots;  // slots 0 to 3 after the steps: f free, r reserved, s sent
  std::uint16_t usedCount;
};

std::vector<CycleRow> cycleRows() {
  const Step r0{Op::Reserve, 0}, r1{Op::Reserve, 1}, r2{Op::Reserve, 2};
  return {
      {"FullBufferGivesNoItem", {r0, r1, r2, {Op::Reserve, kNone}}, "rrrf", 3},
      {"LowestFreeSlotIsReused", {r0, r1, r2, {Op::Kill, 1}, {Op::Reserve, 1}}, "rrrf", 3},
      {"SendTwice", {r0, {Op::Send, 0}, {Op::Send, 0, 10, 6}}, "sfff", 1},
      {"SendAFreeSlot", {r0, {Op::Send, 1, 10, 5}}, "rfff", 1},
      {"SendIdEqualToItemNumber", {r0, r1, r2, {Op::Send, 3, 10, 8}}, "rrrf", 3},
      {"SendIdsBeyondTheTable", {{Op::Send, 1100, 10, 8}, {Op::Send, 65535, 10, 8}}, "ffff", 0},
      {"SendASlotWithoutItem", {{Op::DropItem, 1}, {Op::Claim, 1}, {Op::Send, 1, 6, 5}}, "frff", 0},
      {"KillASentSlot", {r0, r1, {Op::Send, 0}, {Op::Kill, 0}}, "frff", 1},
      {"KillAReservedSlot", {r0, {Op::Kill, 0}}, "ffff", 0},
      {"KillAFreeSlot", {r0, {Op::Kill, 2, 10, 5}}, "rfff", 1},
      {"KillIdsOutOfRange", {{Op::Kill, 3, 10, 8}, {Op::Kill, 1100, 10, 8}, {Op::Kill, 65535, 10, 8}}, "ffff", 0},
      {"ReservePassesASlotWithoutItem", {{Op::DropItem, 0}, r1, r2, {Op::Reserve, kNone}}, "frrf", 2},
  };
}

class TwoViewBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    initBufferUnit();
    layOutShared(m_rx, m_views.first(), m_views.size(), 3, 10);
    ASSERT_EQ(m_rx.Err.Code, 0);
    ASSERT_EQ(m_tx.FSubscribe(m_views.second(), m_views.size())->Code, 0);
  }

  errors::testing::ScopedTempDir m_dir;
  TwoViews m_views{8849};
  TOBuffer m_rx;
  TOBuffer m_tx;
};

class CycleCases : public TwoViewBuffers, public ::testing::WithParamInterface<CycleRow> {};

TEST_P(CycleCases, OutcomesAndSlots) {
  const CycleRow& row = GetParam();
  std::byte* const mem = m_views.first();
  for (std::size_t n = 0; n < row.steps.size(); ++n) {
    const Step& step = row.steps[n];
    const auto id = static_cast<UWord>(step.id);
    SCOPED_TRACE("step " + std::to_string(n));
    switch (step.op) {
      case Op::Reserve: {
        void* item = &m_tx;
        const UWord got = m_tx.FReserveItem(item);
        if (step.id == kNone) {
          EXPECT_EQ(item, nullptr);
          EXPECT_EQ(got, 0);
        } else {
          EXPECT_EQ(got, step.id);
          EXPECT_EQ(item, m_views.second() + 8818 + got * 10) << "in the emitter's own view";
        }
        break;
      }
      case Op::Send:
      case Op::Kill: {
        TOBuffer& by = step.op == Op::Send ? m_tx : m_rx;
        EXPECT_EQ(step.op == Op::Send ? by.FSendItem(id) : by.FKillItem(id), &by.Err);
        EXPECT_EQ(by.Err.Code, step.code);
        EXPECT_EQ(by.Err.SubCode, step.subCode);
        EXPECT_EQ(by.Err.Path.view(), "");
        break;
      }
      case Op::DropItem:
        putU32(mem, slotOffset(id), 0);
        break;
      case Op::Claim:
        putU8(mem, usedOffset(id), 1);
        break;
    }
  }
  std::string slots;
  for (std::size_t slot = 0; slot < 4; ++slot) {
    const bool used = u8At(mem, usedOffset(slot)) == 1;
    const bool sent = u8At(mem, sentOffset(slot)) == 1;
    slots += sent ? (used ? 's' : '?') : (used ? 'r' : 'f');
  }
  EXPECT_EQ(slots, row.slots);
  EXPECT_EQ(u16At(mem, kOffUsedCount), row.usedCount);
}

INSTANTIATE_TEST_SUITE_P(Cycles, CycleCases, ::testing::ValuesIn(cycleRows()),
                         [](const ::testing::TestParamInfo<CycleRow>& row) { return row.param.name; });

TEST_F(TwoViewBuffers, AnItemWrittenInOneViewIsReadInTheOther) {
  void* item = nullptr;
  m_tx.FReserveItem(item);
  ASSERT_EQ(m_tx.FReserveItem(item), 1);
  std::memcpy(item, "0123456789", 10);
  ASSERT_EQ(m_tx.FSendItem(1)->Code, 0);

  const std::span<std::byte> atRx = m_rx.itemAt(1);
  ASSERT_EQ(atRx.size(), 10u);
  EXPECT_EQ(atRx.data(), m_views.first() + 8828);
  EXPECT_EQ(std::memcmp(atRx.data(), "0123456789", 10), 0);
  EXPECT_EQ(m_tx.itemAt(1).data(), item);
  EXPECT_TRUE(m_rx.itemAt(3).empty()) << "Id = ItemNumber";
}

// A record that is reported names the operation that left it: a traced send
// and free, and a refused free; the record is cut back to an empty Path after.
TEST_F(TwoViewBuffers, ReportsOfSendAndFreeNameTheOperation) {
  constexpr std::string_view kSend = "$TOBuffer.FSendItem ( Id : UWord ) : TPError;$";
  constexpr std::string_view kKill = "$TOBuffer.FKillItem ( Id : UWord ) : TPError;$";
  m_tx.Err.Active = 1;
  m_tx.Err.Trace = 1;
  m_tx.Err.Route = errors::RouteFile;
  void* item = nullptr;
  ASSERT_EQ(m_tx.FReserveItem(item), 0);
  ASSERT_EQ(m_tx.FSendItem(0)->Code, 0);
  ASSERT_EQ(m_tx.FKillItem(0)->Code, 0);
  m_tx.Err.Trace = 0;  // from here only failures are reported
  ASSERT_EQ(m_tx.FSendItem(0)->SubCode, errors::kSubSlotNotInUse);
  ASSERT_EQ(m_tx.FKillItem(1100)->SubCode, errors::kSubIdOutOfRange);
  EXPECT_EQ(m_tx.Err.Path.view(), "");

  std::vector<std::pair<std::string, int>> logged;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
    const auto file = errors::testing::readFileBytes(entry.path());
    for (std::size_t at = 0; file && at + sizeof(errors::TError) <= file->size(); at += sizeof(errors::TError)) {
      errors::TError rec;
      std::memcpy(&rec, file->data() + at, sizeof rec);
      logged.emplace_back(std::string(rec.Path.view()), rec.SubCode);
    }
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {std::string(kSend), 0},
      {std::string(kKill), 0},
      {std::string(kSend), errors::kSubSlotNotInUse},
      {std::string(kKill), errors::kSubIdOutOfRange},
  };
  EXPECT_EQ(logged, expected);
}

// ABA, in two deterministic steps: emitter A frees its slot, emitter B gets the
// same slot, then A's late second free (and a late send) must not touch B's
// reservation, and B's item is sent and taken as B wrote it.
TEST_F(TwoViewBuffers, ALateFreeAfterReuseLeavesTheNewOwnersItem) {
  std::byte* const mem = m_views.first();
  TOBuffer& a = m_tx;
  TOBuffer b;
  ASSERT_EQ(b.FSubscribe(m_views.first(), m_views.size())->Code, 0);

  void* item = nullptr;
  ASSERT_EQ(a.FReserveItem(item), 0);
  ASSERT_EQ(a.FKillItem(0)->Code, 0);
  ASSERT_EQ(b.FReserveItem(item), 0) << "the lowest free slot again";
  std::memcpy(item, "B's record", 10);

  const auto expectRefused = [&](errors::TPError outcome) {
    EXPECT_EQ(outcome->Code, errors::kCodeBadCall);
    EXPECT_EQ(outcome->SubCode, errors::kSubSlotReused);
  };
  expectRefused(a.FKillItem(0));
  expectRefused(a.FSendItem(0));
  EXPECT_EQ(u8At(mem, usedOffset(0)), 1) << "B's reservation stands";
  EXPECT_EQ(u8At(mem, sentOffset(0)), 0) << "nobody sent it for B";
  EXPECT_EQ(u16At(mem, kOffUsedCount), 1u);

  ASSERT_EQ(b.FSendItem(0)->Code, 0);
  expectRefused(a.FKillItem(0));
  EXPECT_EQ(u8At(mem, sentOffset(0)), 1) << "B's Sent flag stands";
  EXPECT_EQ(u16At(mem, kOffUsedCount), 1u);

  ASSERT_TRUE(m_rx.takeSent(0));
  EXPECT_EQ(std::memcmp(m_rx.itemAt(0).data(), "B's record", 10), 0);
  EXPECT_EQ(m_rx.FKillItem(0)->Code, 0);
  EXPECT_EQ(u16At(mem, kOffUsedCount), 0u);
}

// A receiver that frees each item on its notice, without taking it first,
// frees the same slot in cycle after cycle.
TEST_F(TwoViewBuffers, AReceiverFreesTheSameSlotOnEveryNotice) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    void* item = nullptr;
    ASSERT_EQ(m_tx.FReserveItem(item), 0);
    ASSERT_EQ(m_tx.FSendItem(0)->Code, 0);
    EXPECT_EQ(m_rx.FKillItem(0)->Code, 0);
  }
}

// An emitter whose notice failed takes back only its own send: once the
// receiver took and freed the item and another emitter sent into the slot,
// the take-back finds nothing of its own.
TEST_F(TwoViewBuffers, ATakeBackNeverTakesALaterSend) {
  TOBuffer b;
  ASSERT_EQ(b.FSubscribe(m_views.first(), m_views.size())->Code, 0);
  void* item = nullptr;
  ASSERT_EQ(m_tx.FReserveItem(item), 0);
  ASSERT_EQ(m_tx.FSendItem(0)->Code, 0);
  ASSERT_TRUE(m_rx.takeSent(0));
  ASSERT_EQ(m_rx.FKillItem(0)->Code, 0);
  ASSERT_EQ(b.FReserveItem(item), 0);
  ASSERT_EQ(b.FSendItem(0)->Code, 0);

  EXPECT_FALSE(m_tx.takeSent(0));
  EXPECT_TRUE(m_rx.takeSent(0)) << "B's item is still there for the receiver";
}

class LocalItems : public ::testing::Test {
 protected:
  void SetUp() override { initBufferUnit(); }
  errors::testing::ScopedTempDir m_dir;
};

TEST_F(LocalItems, EachItemIsABlockOfItsOwn) {
  TOBuffer sut;
  errors::TPError perr = nullptr;
  sut.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);
  std::set<void*> items;
  for (UWord expected = 0; expected < 3; ++expected) {
    void* item = nullptr;
    ASSERT_EQ(sut.FReserveItem(item), expected);
    ASSERT_NE(item, nullptr);
    std::memset(item, 0x5A, 10);  // the whole item: AddressSanitizer guards its end
    EXPECT_EQ(sut.itemAt(expected).data(), item);
    EXPECT_EQ(sut.itemAt(expected).size(), 10u);
    items.insert(item);
  }
  EXPECT_EQ(items.size(), 3u);
  EXPECT_FALSE(items.count(sut._PtGlobalMem)) << "no item inside the header block";
  EXPECT_EQ(sut.FSendItem(2)->Code, 0);
  EXPECT_EQ(sut.FKillItem(2)->Code, 0);
}

TEST_F(LocalItems, NoItemsGiveNoItem) {
  TOBuffer sut;
  errors::TPError perr = nullptr;
  sut.Pinit(0, 0, 1, 0, 10, TOBufferMode::bmLocal, perr);
  void* item = &sut;
  EXPECT_EQ(sut.FReserveItem(item), 0);
  EXPECT_EQ(item, nullptr);
}

}  // namespace
}  // namespace tavelo::buffer
