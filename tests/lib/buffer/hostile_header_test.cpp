// Headers written by a hostile or broken peer: random bytes, mutated layouts
// and headers changed after subscription. Run under AddressSanitizer by
// script/test, so any access outside the given memory fails the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include "tests/lib/buffer/buffer_test_support.h"
#include "tests/lib/buffer/hostile_header_driver.h"

namespace tavelo::buffer {
namespace {

using namespace testing;

struct RandomRow {
  const char* name;
  std::uint32_t seed;
  int runs;
  std::uint8_t flagsOn;   // forced on in each input's flag byte
  std::uint8_t flagsOff;  // forced off
  HostileReach least;     // how deep the runs must get, together
};

const RandomRow kRandomRows[] = {
    {"RandomBytesOverTheWholeMemory", 20240601, 1000, 1, 0, {800, 400, 100, 100}},
    {"LaidOutHeadersChangedBeforeAndDuringUse", 20240602, 2000, 0, 1, {2500, 4000, 500, 500}},
};

class RandomHeaders : public ::testing::TestWithParam<RandomRow> {};

TEST_P(RandomHeaders, NoAccessOutsideTheMemoryAndOnlyKnownOutcomes) {
  const RandomRow& row = GetParam();
  initBufferUnit();
  std::mt19937 random(row.seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> length(8, 400);
  HostileReach reach;
  for (int run = 0; run < row.runs; ++run) {
    std::vector<std::uint8_t> input(length(random));
    for (std::uint8_t& b : input) b = static_cast<std::uint8_t>(byte(random));
    input[0] = static_cast<std::uint8_t>((input[0] | row.flagsOn) & ~row.flagsOff);
    ASSERT_EQ(driveHostileHeader(input, &reach), "") << "run " << run;
  }
  // The inputs got past the checks often enough to reach the slots and items.
  EXPECT_GT(reach.subscribed, row.least.subscribed);
  EXPECT_GT(reach.items, row.least.items);
  EXPECT_GT(reach.sent, row.least.sent);
  EXPECT_GT(reach.killed, row.least.killed);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RandomHeaders, ::testing::ValuesIn(kRandomRows),
                         [](const ::testing::TestParamInfo<RandomRow>& row) { return row.param.name; });

TEST(HostileHeaders, CountsRaisedAfterSubscriptionHandOutOnlyItemsInsideTheMemory) {
  initBufferUnit();
  ExactMemory mem(8849);
  TOBuffer receiver;
  layOutShared(receiver, mem.data(), mem.size(), 3, 10);
  TOBuffer sut;
  ASSERT_EQ(sut.FSubscribe(mem.data(), mem.size())->Code, 0);
  // The peer now claims 1100 items of 65535 bytes, each slot with an item.
  for (std::size_t off : {kOffItemNumber, kOffScanNumber, kOffItemSize}) putU16(mem.data(), off, 65535);
  for (std::size_t slot = 0; slot < 1100; ++slot) putU32(mem.data(), slotOffset(slot), 1);

  for (UWord expected = 0; expected < 3; ++expected) {
    void* item = nullptr;
    EXPECT_EQ(sut.FReserveItem(item), expected);
    EXPECT_EQ(item, mem.data() + 8818 + expected * 10);
  }
  void* item = &sut;
  EXPECT_EQ(sut.FReserveItem(item), 0);
  EXPECT_EQ(item, nullptr) << "item 3 would end past the memory";
  EXPECT_TRUE(sut.itemAt(3).empty());
  EXPECT_EQ(sut.FSendItem(1100)->SubCode, 8) << "no slot past the table";
  EXPECT_EQ(sut.FKillItem(1099)->SubCode, 5);
  sut.PKillAll();
  EXPECT_EQ(u16At(mem.data(), kOffUsedCount), 0);
}

}  // namespace
}  // namespace tavelo::buffer
