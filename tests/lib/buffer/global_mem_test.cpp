// The header's memory image, read byte by byte at literal offsets: what a
// layout writes, what it leaves as it found it, and the item rule.

#include <tavelo/buffer/global_mem.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include <tavelo/buffer/buffer.h>
#include "tests/lib/buffer/buffer_test_support.h"
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::buffer {
namespace {

using namespace testing;

// Each test first runs initBufferUnit, and m_dir holds a temporary directory for as long as the
// test lasts.
class GlobalMemTest : public ::testing::Test {
 protected:
  void SetUp() override { initBufferUnit(); }
  errors::testing::ScopedTempDir m_dir;
};

TEST_F(GlobalMemTest, ThreeItemsOfTenBytesLaidOutInGivenMemory) {
  ExactMemory mem(8849, 0xEE);  // what was there before: left alone where it must be
  TOBuffer sut;
  layOutShared(sut, mem.data(), mem.size(), 3, 10);
  ASSERT_EQ(sut.Err.Code, 0);

  // Multi-byte fields are little-endian: TotalSize 8849 is 0x2291, stored as 0x91 0x22, and
  // ItemSize 10 is stored as 0x0A 0x00. The 0xEE bytes show that a shared layout never writes the
  // reserved byte or BootNumber.
  constexpr std::array<std::uint8_t, 16> kFields = {
      0x01, 0xA5,                          // Mode bmShared, InitMark 165
      0x00, 0xEE,                          // Subscribers 0, reserved byte as found
      0xEE, 0xEE,                          // BootNumber as found
      0x03, 0x00, 0x03, 0x00, 0x0A, 0x00,  // ItemNumber 3, ScanNumber 3, ItemSize 10
      0x91, 0x22, 0x00, 0x00,              // TotalSize 8849
  };
  for (std::size_t i = 0; i < kFields.size(); ++i) EXPECT_EQ(u8At(mem.data(), i), kFields[i]) << "byte " << i;
  // Slot 0: Item 8818 (its offset), Used 0, Sent 0, reserved bytes as found.
  constexpr std::array<std::uint8_t, 8> kSlot0 = {0x72, 0x22, 0x00, 0x00, 0x00, 0x00, 0xEE, 0xEE};
  for (std::size_t i = 0; i < kSlot0.size(); ++i) EXPECT_EQ(u8At(mem.data(), slotOffset(0) + i), kSlot0[i]);
  // Items lie back to back from offset 8818, so slot 2's item starts at 8818 + 2 × 10 = 8838.
  EXPECT_EQ(u32At(mem.data(), slotOffset(2)), 8838u) << "slot 2's item at header start + 8838";
  // The slot table has 1100 entries whatever ItemNumber is. Slots with no item are zeroed over the
  // 0xEE fill, both the item reference and the Used field.
  for (std::size_t slot = 3; slot < 1100; ++slot) {
    ASSERT_EQ(u32At(mem.data(), slotOffset(slot)), 0u) << "slot " << slot;
    ASSERT_EQ(u16At(mem.data(), usedOffset(slot)), 0u) << "slot " << slot;
  }
  EXPECT_EQ(u16At(mem.data(), kOffUsedCount), 0u);
  // The loop covers every byte from kOffItems to the end of the block, so a single stray write
  // into the item area fails here.
  for (std::size_t at = kOffItems; at < mem.size(); ++at) {
    ASSERT_EQ(u8At(mem.data(), at), 0xEE) << "the items are not the layout's to write";
  }
}

struct LayoutRow {
  const char* name;
  TOBufferMode mode;
  UWord number;
  UWord size;
  std::int32_t total;
};

// In every row TotalSize is 8819 + number × size. For example 8819 + 1100 × 40 = 52819, and 8819 +
// 4 × 14179 = 65535 exactly. With no items it stays 8819 whatever the item size.
constexpr LayoutRow kLayouts[] = {
    {"Shared1100Items", TOBufferMode::bmShared, 1100, 40, 52819},
    {"SharedAt65535", TOBufferMode::bmShared, 4, 14179, 65535},
    {"SharedNoItems", TOBufferMode::bmShared, 0, 720, 8819},
    {"Local3Items", TOBufferMode::bmLocal, 3, 10, 8849},
    {"Local1100Items", TOBufferMode::bmLocal, 1100, 10, 19819},
    {"LocalNoItems", TOBufferMode::bmLocal, 0, 10, 8819},
};

class LayoutCases : public ::testing::TestWithParam<LayoutRow> {
 protected:
  void SetUp() override { initBufferUnit(); }
  errors::testing::ScopedTempDir m_dir;
};

TEST_P(LayoutCases, CountsSlotsAndItemReferences) {
  const LayoutRow& row = GetParam();
  const bool local = row.mode == TOBufferMode::bmLocal;
  ExactMemory given(static_cast<std::size_t>(row.total));
  TOBuffer sut;
  errors::TPError perr = nullptr;
  // In local mode Pinit alone must leave _PtGlobalMem laid out. A shared buffer gets its memory
  // only from FAlloc, which is given a block of exactly the row's total size.
  sut.Pinit(0, 0, 1, row.number, row.size, row.mode, perr);
  if (!local) sut.FAlloc(given.data(), given.size());
  ASSERT_EQ(sut.Err.Code, 0);
  ASSERT_NE(sut._PtGlobalMem, nullptr);
  const void* mem = sut._PtGlobalMem;

  EXPECT_EQ(u8At(mem, kOffMode), static_cast<std::uint8_t>(row.mode));
  EXPECT_EQ(u8At(mem, kOffInitMark), 165);
  EXPECT_EQ(u8At(mem, kOffSubscribers), 0);
  // BootNumber is checked only for local buffers, where it equals the item count; the first test
  // shows that a shared layout leaves it as found.
  if (local) {
    EXPECT_EQ(u16At(mem, kOffBootNumber), row.number);
  }
  EXPECT_EQ(u16At(mem, kOffItemNumber), row.number);
  EXPECT_EQ(u16At(mem, kOffScanNumber), row.number);
  EXPECT_EQ(u16At(mem, kOffItemSize), row.size);
  EXPECT_EQ(u32At(mem, kOffTotalSize), static_cast<std::uint32_t>(row.total));
  EXPECT_EQ(u16At(mem, kOffUsedCount), 0);
  // For example, in Shared1100Items slot 2 refers to 8818 + 2 × 40 = 8898, and in Local3Items to
  // ordinal 3. In every row each slot from number up to 1099 holds 0.
  for (std::size_t slot = 0; slot < 1100; ++slot) {
    // The item rule: a local item's ordinal, or the item's offset in the memory.
    const std::uint32_t item = slot >= row.number ? 0
                               : local            ? static_cast<std::uint32_t>(slot + 1)
                                                  : static_cast<std::uint32_t>(8818 + slot * row.size);
    ASSERT_EQ(u32At(mem, slotOffset(slot)), item) << "slot " << slot;
    ASSERT_EQ(u8At(mem, usedOffset(slot)), 0) << "slot " << slot;
    ASSERT_EQ(u8At(mem, sentOffset(slot)), 0) << "slot " << slot;
  }
}

// The name generator makes each instance report under its row's name, such as Local3Items.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutCases, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutRow>& row) { return row.param.name; });

}  // namespace
}  // namespace tavelo::buffer
