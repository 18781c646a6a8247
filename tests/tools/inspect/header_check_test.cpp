// The inspector's header check: a header laid out by the buffer itself reads
// back with the right counts; headers that lie are shown invalid with the
// reason; random bytes and short memory never crash it nor read past the
// bytes given (this test runs under AddressSanitizer).

#include "tools/inspect/header_check.h"

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <tavelo/buffer/buffer.h>
#include <tavelo/buffer/global_mem.h>

namespace tavelo::inspect {
namespace {

using buffer::TGlobalMem;

constexpr std::uint16_t kItems = 5;
constexpr std::uint16_t kItemSize = 40;
constexpr std::size_t kTotal = kItems * kItemSize + 8819;

// A header laid out by TOBuffer in memory of kTotal bytes, with slot 0 sent,
// slot 1 reserved, slots 2 to 4 free and one subscriber.
std::vector<std::byte> laidOutHeader() {
  std::vector<std::byte> memory(kTotal);
  buffer::TOBuffer rx;
  errors::TPError perr = nullptr;
  rx.Pinit(0, 0, 1, kItems, kItemSize, buffer::TOBufferMode::bmShared, perr);
  EXPECT_EQ(rx.FAlloc(memory.data(), kTotal)->Code, 0);
  buffer::TOBuffer tx;
  EXPECT_EQ(tx.FSubscribe(memory.data(), kTotal)->Code, 0);
  EXPECT_TRUE(tx.FAddSubscriber());
  void* item = nullptr;
  const buffer::UWord sent = tx.FReserveItem(item);
  EXPECT_EQ(tx.FSendItem(sent)->Code, 0);
  tx.FReserveItem(item);
  return memory;
}

TEST(HeaderCheck, ReadsTheCountsOfAHeaderTheBufferLaidOut) {
  const std::vector<std::byte> memory = laidOutHeader();
  const HeaderReport sut = checkHeader(memory, memory.size());
  ASSERT_EQ(sut.state, HeaderState::Valid) << sut.problem;
  EXPECT_EQ(sut.itemNumber, kItems);
  EXPECT_EQ(sut.itemSize, kItemSize);
  EXPECT_EQ(sut.totalSize, static_cast<std::int32_t>(kTotal));
  EXPECT_EQ(sut.usedCount, 2);
  EXPECT_EQ(sut.subscribers, 1);
  EXPECT_EQ(sut.sent, 1u);
  EXPECT_EQ(sut.reserved, 1u);
  EXPECT_EQ(sut.free, 3u);
  ASSERT_EQ(sut.slots.size(), kItems);
  EXPECT_EQ(sut.slots[0], SlotState::Sent);
  EXPECT_EQ(sut.slots[1], SlotState::Reserved);
}

struct Lie {
  const char* name;
  std::function<void(TGlobalMem&)> change;
  std::size_t objectSize;  // 0: kTotal
  HeaderState state;
  const char* problem;  // a part of the reason shown
};

const Lie kLies[] = {
    {"NotLaidOut", [](TGlobalMem& m) { m.InitMark = 0; }, 0, HeaderState::NotLaidOut, "InitMark 0"},
    {"LocalMode", [](TGlobalMem& m) { m.Mode = 2; }, 0, HeaderState::Invalid, "mode 2"},
    {"CountAboveSlots", [](TGlobalMem& m) { m.ItemNumber = m.ScanNumber = 60000; }, 0, HeaderState::Invalid,
     "ItemNumber 60000 is above 1100"},
    {"CountsDisagree", [](TGlobalMem& m) { m.ScanNumber = 4; }, 0, HeaderState::Invalid, "ScanNumber 4"},
    {"TotalSizeOff", [](TGlobalMem& m) { m.TotalSize = 9000; }, 0, HeaderState::Invalid, "TotalSize 9000"},
    {"SizeOverflowsTheObject",
     [](TGlobalMem& m) {
       m.ItemSize = 65535;
       m.TotalSize = static_cast<std::int32_t>(buffer::laidOutSize(kItems, 65535));
     },
     0, HeaderState::Invalid, "the object holds 9019"},
    {"ObjectShorterThanClaimed", [](TGlobalMem&) {}, kTotal - 1, HeaderState::Invalid, "claims 9019 bytes"},
    {"ObjectShorterThanAHeader", [](TGlobalMem&) {}, 100, HeaderState::Invalid, "less than a header"},
    {"TooManySubscribers", [](TGlobalMem& m) { m.Subscribers = 201; }, 0, HeaderState::Invalid, "Subscribers 201"},
    {"UsedNotABoolean", [](TGlobalMem& m) { m.Slots[3].Used = 7; }, 0, HeaderState::Invalid, "slot 3"},
    {"SlotBeyondCountInUse", [](TGlobalMem& m) { m.Slots[900].Used = 1; }, 0, HeaderState::Invalid, "slot 900"},
    {"ItemNotItsOffset", [](TGlobalMem& m) { m.Slots[2].Item = 0xFFFFFFFF; }, 0, HeaderState::Invalid, "slot 2"},
};

class HeaderLies : public ::testing::TestWithParam<Lie> {};

TEST_P(HeaderLies, ShowsTheHeaderAsInvalidWithItsReason) {
  std::vector<std::byte> memory = laidOutHeader();
  TGlobalMem mem;
  std::memcpy(&mem, memory.data(), sizeof mem);
  GetParam().change(mem);
  std::memcpy(memory.data(), &mem, sizeof mem);
  const std::size_t size = GetParam().objectSize != 0 ? GetParam().objectSize : kTotal;
  // Only what the object holds is given, as the inspector reads it.
  memory.resize(std::min(size, memory.size()));
  const HeaderReport sut = checkHeader(memory, size);
  EXPECT_EQ(sut.state, GetParam().state) << sut.problem;
  EXPECT_NE(sut.problem.find(GetParam().problem), std::string::npos) << sut.problem;
  EXPECT_TRUE(sut.slots.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderLies, ::testing::ValuesIn(kLies),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(HeaderCheck, RandomBytesOfAnyLengthAreNeverValidAndNeverReadPast) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 3000; ++round) {
    // Lengths around the header's end and beyond; each buffer exactly as
    // long as said, so a read past it is caught by the sanitizer.
    const std::size_t length = std::uniform_int_distribution<std::size_t>(8700, 9100)(random);
    std::vector<std::byte> bytes(length);
    for (std::byte& b : bytes) b = static_cast<std::byte>(random());
    if (round % 2 == 0) {
      // Half of them pass the first checks, to reach the counts and slots.
      bytes[0] = std::byte{1};
      bytes[1] = std::byte{165};
    }
    const std::uint64_t claimed = std::uniform_int_distribution<std::uint64_t>(0, 1u << 20)(random);
    const HeaderReport sut = checkHeader(bytes, std::min<std::uint64_t>(claimed, length));
    EXPECT_NE(sut.state, HeaderState::Valid) << "round " << round;
    EXPECT_FALSE(sut.problem.empty());
  }
}

TEST(HeaderCheck, SlotChangesCountItemsSentAndTakenBetweenReads) {
  using S = SlotState;
  const std::vector<S> before = {S::Free, S::Reserved, S::Sent, S::Sent, S::Free};
  const std::vector<S> after = {S::Sent, S::Sent, S::Reserved, S::Sent, S::Free};
  const SlotChanges sut = slotChanges(before, after);
  EXPECT_EQ(sut.sent, 2u);
  EXPECT_EQ(sut.taken, 1u);
  // Another layout between the reads (a new buffer under the name): no rate.
  EXPECT_EQ(slotChanges(before, {S::Sent}).sent, 0u);
}

}  // namespace
}  // namespace tavelo::inspect
