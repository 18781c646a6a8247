// Setting a buffer up, laying it out, subscribing, restoring and ending it:
// each outcome with the Path it leaves, the header read byte by byte.

#include <tavelo/buffer/buffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/buffer/local_heap_faults.h"
#include "tests/lib/buffer/buffer_test_support.h"
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::buffer {
namespace {

using namespace testing;
using errors::TPError;

// The exact Path text that a failing Pinit leaves in the record written to the log; the
// parameterized Pinit cases compare the logged record's Path with it byte for byte.
constexpr std::string_view kPinitText =
    "Pinit ( _BuffNumber , _BuffSize : UWord ; __Share : TOBufferMode ;  VAR PErr : TPError; "
    "Err2File : B";

// Fixture for every test here: each test starts from a freshly initialized unit record, with its
// own temporary directory and heap fault scope, which live as long as the test.
class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override { initBufferUnit(); }

  // The records reported to the log file so far.
  std::vector<errors::TError> loggedRecords() const {
    // Reads each file in the fixture's temporary directory as a run of whole TError records;
    // trailing bytes too few for a record are skipped, and a file that cannot be read adds none.
    std::vector<errors::TError> records;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
      const auto file = errors::testing::readFileBytes(entry.path());
      for (std::size_t at = 0; file && at + sizeof(errors::TError) <= file->size(); at += sizeof(errors::TError)) {
        errors::TError rec;
        std::memcpy(&rec, file->data() + at, sizeof rec);
        records.push_back(rec);
      }
    }
    return records;
  }

  errors::testing::ScopedTempDir m_dir;
  heap::FaultScope m_faults;
};

// Checks a call's outcome: code, subcode and message as given, and Path always empty, since every
// method is expected to clear Path when it returns.
void expectOutcome(const TOBuffer& sut, std::uint8_t code, std::uint16_t subCode, std::string_view msg = "") {
  EXPECT_EQ(sut.Err.Code, code);
  EXPECT_EQ(sut.Err.SubCode, subCode);
  EXPECT_EQ(sut.Err.Msg.view(), msg);
  EXPECT_EQ(sut.Err.Path.view(), "") << "every leave empties Path";
}

TEST_F(BufferTest, ADefaultObjectIsAllZeroAsInAnOwnersZeroFilledStorage) {
  const TOBuffer sut;
  const errors::TError zero{};
  // Compares raw bytes with a value-initialized TError, so padding and text buffers must be zero
  // too, not just the fields that are compared.
  EXPECT_EQ(std::memcmp(&sut.Err, &zero, sizeof zero), 0);
  EXPECT_EQ(sut.Err2File, 0);
  EXPECT_EQ(sut.Share, TOBufferMode::bmSubscriber);
  EXPECT_EQ(sut._PtGlobalMem, nullptr);
  EXPECT_EQ(sut.BuffNumber, 0);
  EXPECT_EQ(sut.BuffSize, 0);
  EXPECT_EQ(sut.BuffTotal, 0);
}

// One Pinit case: mode, number and size are the inputs, code and subCode the expected outcome, and
// the fields from share on are what the object should hold afterwards.
struct PinitRow {
  const char* name;
  TOBufferMode mode;
  UWord number;
  UWord size;
  std::uint8_t code;
  std::uint16_t subCode;
  TOBufferMode share;  // the fields after the call
  UWord buffNumber;
  UWord buffSize;
  std::int32_t buffTotal;
  bool header;
  bool laidOut;  // InitMark 165
};

// BuffTotal is 8819 plus number times size: 1100 items of 10 give 8819 + 11000 = 19819, and 4 of
// 14179 give 65535. One more byte per item gives 65539, which a shared buffer refuses with 8/1,
// while a local buffer accepts 72097319. A count of 1101 gives 10/4 and resets the fields, with
// Share bmLocal even when bmShared was asked. An item size of 0 gets a header that is never laid
// out.
constexpr PinitRow kPinitRows[] = {
    {"Local1100Items", TOBufferMode::bmLocal, 1100, 10, 0, 0, TOBufferMode::bmLocal, 1100, 10, 19819, true, true},
    {"Local1101Items", TOBufferMode::bmLocal, 1101, 10, 10, 4, TOBufferMode::bmLocal, 0, 0, 0, false, false},
    {"Shared1101Items", TOBufferMode::bmShared, 1101, 10, 10, 4, TOBufferMode::bmLocal, 0, 0, 0, false, false},
    {"SharedTotal65535", TOBufferMode::bmShared, 4, 14179, 0, 0, TOBufferMode::bmShared, 4, 14179, 65535, false, false},
    {"SharedTotal65539", TOBufferMode::bmShared, 4, 14180, 8, 1, TOBufferMode::bmShared, 4, 14180, 65539, false, false},
    {"LocalItemSize0", TOBufferMode::bmLocal, 3, 0, 8, 3, TOBufferMode::bmLocal, 3, 0, 8819, true, false},
    {"LocalNoItems", TOBufferMode::bmLocal, 0, 10, 0, 0, TOBufferMode::bmLocal, 0, 10, 8819, true, true},
    {"LocalBigTotal", TOBufferMode::bmLocal, 1100, 65535, 0, 0, TOBufferMode::bmLocal, 1100, 65535, 72097319, true,
     true},
};

class PinitCases : public BufferTest, public ::testing::WithParamInterface<PinitRow> {};

TEST_P(PinitCases, OutcomeFieldsAndHeader) {
  const PinitRow& row = GetParam();
  TOBuffer sut;
  TPError perr = nullptr;
  // The object's own Err is both the return value and what PErr points to, which the next two
  // checks confirm.
  const TPError result = sut.Pinit(1, 0, 0, row.number, row.size, row.mode, perr);

  EXPECT_EQ(result, &sut.Err);
  EXPECT_EQ(perr, &sut.Err);
  expectOutcome(sut, row.code, row.subCode);
  EXPECT_EQ(sut.Share, row.share);
  EXPECT_EQ(sut.BuffNumber, row.buffNumber);
  EXPECT_EQ(sut.BuffSize, row.buffSize);
  EXPECT_EQ(sut.BuffTotal, row.buffTotal);
  EXPECT_EQ(sut.Err2File, row.code == 10 ? 1 : 0) << "the route is stored once the count passed";
  EXPECT_EQ(sut.Err.Route, 0);
  EXPECT_EQ(sut.Err.ClassName.view(), "TOBuffer");
  EXPECT_EQ(sut.Err.UnitName.view(), "U_BUFFER");
  // ASSERT stops the case here if the header is missing but expected, so the InitMark read below
  // never touches a null pointer.
  ASSERT_EQ(sut._PtGlobalMem != nullptr, row.header);
  if (row.header) {
    EXPECT_EQ(u8At(sut._PtGlobalMem, kOffInitMark) == 165, row.laidOut);
  }

  // A failure on an active record is reported with Pinit's text as its Path.
  const auto logged = loggedRecords();
  // A successful setup logs nothing, and each failing case logs exactly one record.
  ASSERT_EQ(logged.size(), row.code == 0 ? 0u : 1u);
  if (row.code != 0) {
    EXPECT_EQ(logged[0].Code, row.code);
    EXPECT_EQ(logged[0].Path.view(), kPinitText);
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, PinitCases, ::testing::ValuesIn(kPinitRows),
                         [](const ::testing::TestParamInfo<PinitRow>& row) { return row.param.name; });

TEST_F(BufferTest, SubscriberSetUpChangesNothingButTheOutcome) {
  TOBuffer sut;
  // Preset values that would show any write: a subscriber setup must leave them as they are.
  sut.BuffNumber = 7;
  sut.Err2File = 9;
  TPError perr = nullptr;
  EXPECT_EQ(sut.Pinit(1, 1, 0, 3, 10, TOBufferMode::bmSubscriber, perr), &sut.Err);
  // perr is still null, so the call left it untouched.
  EXPECT_EQ(perr, nullptr) << "PErr is not written";
  expectOutcome(sut, 0, 0);
  EXPECT_EQ(sut.Err.Active, 0) << "the record is not initialized";
  EXPECT_EQ(sut.Err.ClassName.view(), "");
  EXPECT_EQ(sut.Share, TOBufferMode::bmSubscriber);
  EXPECT_EQ(sut.BuffNumber, 7);
  EXPECT_EQ(sut.Err2File, 9);
  EXPECT_EQ(sut._PtGlobalMem, nullptr);
}

// One heap fault case for a local setup of 5 items; allocations run header block first, then one
// block per item.
struct HeapFaultRow {
  const char* name;
  int skip;  // allocations that succeed before the failing one
  bool header;
  std::size_t itemsGot;
};

// Skip 0 fails the header block itself; skip 1 gets the header and fails the first item; skip 3
// gets the header and two items and fails the third.
constexpr HeapFaultRow kHeapFaults[] = {
    {"HeaderBlock", 0, false, 0},
    {"FirstItem", 1, true, 0},
    {"ThirdItem", 3, true, 2},
};

class LocalHeapFaults : public BufferTest, public ::testing::WithParamInterface<HeapFaultRow> {};

TEST_P(LocalHeapFaults, EndIn8Slash3KeepingTheBlocksGotSoFar) {
  const HeapFaultRow& row = GetParam();
  const std::size_t liveBefore = heap::liveBlockCount();
  {
    TOBuffer sut;
    // The fault is armed after the object is built and before Pinit, so only Pinit's own
    // allocations are counted by skip.
    heap::injectFault(heap::HeapOp::Allocate, row.skip);
    TPError perr = nullptr;
    sut.Pinit(0, 0, 1, 5, 10, TOBufferMode::bmLocal, perr);
    expectOutcome(sut, 8, 3);
    ASSERT_EQ(sut._PtGlobalMem != nullptr, row.header);
    // Every block that was got stays live after the failure: exactly skip of them.
    EXPECT_EQ(heap::liveBlockCount() - liveBefore, static_cast<std::size_t>(row.skip));
    if (row.header) {
      EXPECT_NE(u8At(sut._PtGlobalMem, kOffInitMark), 165);
      for (std::size_t slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(u32At(sut._PtGlobalMem, slotOffset(slot)) != 0, slot < row.itemsGot) << "slot " << slot;
      }
      void* item = nullptr;
      sut.FReserveItem(item);
      // The item blocks got before the fault are still handed out by FReserveItem.
      EXPECT_EQ(item != nullptr, row.itemsGot > 0) << "the items got so far can still be used";
    }
  }
  // Checked after the scope closes: destroying the object releases the header and any items got.
  EXPECT_EQ(heap::liveBlockCount(), liveBefore) << "the object releases what it got";
}

INSTANTIATE_TEST_SUITE_P(Faults, LocalHeapFaults, ::testing::ValuesIn(kHeapFaults),
                         [](const ::testing::TestParamInfo<HeapFaultRow>& row) { return row.param.name; });

TEST_F(BufferTest, AnotherLocalSetUpReleasesTheBlocksOfTheFirst) {
  const std::size_t liveBefore = heap::liveBlockCount();
  TOBuffer sut;
  TPError perr = nullptr;
  sut.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);
  // Three items of 10 bytes take four blocks: the header plus one per item.
  EXPECT_EQ(heap::liveBlockCount() - liveBefore, 4u);
  sut.Pinit(0, 0, 1, 2, 10, TOBufferMode::bmLocal, perr);
  // The second local setup released the first's four blocks and got three of its own: header plus
  // two items.
  EXPECT_EQ(heap::liveBlockCount() - liveBefore, 3u);
  sut.Pinit(0, 0, 1, 2, 10, TOBufferMode::bmShared, perr);
  // A shared setup gets no heap blocks and releases the local ones that were there.
  EXPECT_EQ(heap::liveBlockCount(), liveBefore);
}

// FAlloc on a buffer of 3 items of 10 bytes (BuffTotal 8849).
struct FAllocRow {
  // One FAlloc case; size is both the memory allocated and the size passed, and misalign shifts
  // the pointer off the allocation's start by that many bytes.
  const char* name;
  TOBufferMode mode;
  bool nilPt;
  std::size_t size;
  std::size_t misalign;
  std::uint8_t code;
  std::uint16_t subCode;
};

// A local buffer refuses FAlloc with 10/3 whether the memory is given or not; shared with nil
// gives 6/5; 8848 bytes, one short of 8849, or a pointer one byte off gives 10/11.
constexpr FAllocRow kFAllocRows[] = {
    {"LocalWithMemory", TOBufferMode::bmLocal, false, 8849, 0, 10, 3},
    {"LocalWithNil", TOBufferMode::bmLocal, true, 8849, 0, 10, 3},
    {"SharedWithNil", TOBufferMode::bmShared, true, 8849, 0, 6, 5},
    {"OneByteShort", TOBufferMode::bmShared, false, 8848, 0, 10, 11},
    {"NoRoomForTheHeader", TOBufferMode::bmShared, false, 100, 0, 10, 11},
    {"Misaligned", TOBufferMode::bmShared, false, 8849, 1, 10, 11},
    {"Exact", TOBufferMode::bmShared, false, 8849, 0, 0, 0},
    {"Larger", TOBufferMode::bmShared, false, 9000, 0, 0, 0},
};

class FAllocCases : public BufferTest, public ::testing::WithParamInterface<FAllocRow> {};

TEST_P(FAllocCases, RefusalsWriteNothing) {
  const FAllocRow& row = GetParam();
  // Filled with 0xEE so that any byte a refusal writes shows up in the scan below.
  ExactMemory mem(row.size + row.misalign, 0xEE);
  TOBuffer sut;
  TPError perr = nullptr;
  sut.Pinit(0, 0, 1, 3, 10, row.mode, perr);
  // Kept so a refused FAlloc can be checked to leave the header pointer as it was.
  TGlobalMem* const before = sut._PtGlobalMem;
  void* const pt = row.nilPt ? nullptr : mem.data() + row.misalign;

  EXPECT_EQ(sut.FAlloc(pt, row.size), &sut.Err);
  expectOutcome(sut, row.code, row.subCode);
  if (row.code == 0) {
    EXPECT_EQ(static_cast<void*>(sut._PtGlobalMem), pt);
    EXPECT_EQ(u8At(pt, kOffInitMark), 165);
  } else {
    EXPECT_EQ(sut._PtGlobalMem, before);
    for (std::size_t at = 0; at < mem.size(); ++at) ASSERT_EQ(u8At(mem.data(), at), 0xEE) << "byte " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Memories, FAllocCases, ::testing::ValuesIn(kFAllocRows),
                         [](const ::testing::TestParamInfo<FAllocRow>& row) { return row.param.name; });

// FSubscribe on a header laid out for 3 items of 10 bytes, then altered.
struct SubscribeRow {
  const char* name;
  UWord itemNumber;
  UWord itemSize;
  std::uint8_t mark;
  std::size_t size;  // the memory's size, as given
  std::size_t misalign;
  std::uint8_t code;
  std::uint16_t subCode;
};

// 0xA4 as the mark gives 10/10; 100 items of 720 give 8819 + 72000 = 80819 and 10/11; a memory one
// byte short of 8849, a one-byte memory, or a shifted pointer also gives 10/11.
constexpr SubscribeRow kSubscribeRows[] = {
    {"Valid", 3, 10, 165, 8849, 0, 0, 0},
    {"MarkNot165", 3, 10, 0xA4, 8849, 0, 10, 10},
    {"MarkZeroInTinyMemory", 3, 10, 0, 2, 0, 10, 10},
    {"ItemNumber1101", 1101, 10, 165, 65535, 0, 10, 11},
    {"Total80819", 100, 720, 165, 80819, 0, 10, 11},
    {"LaidOutSizeAboveMemory", 3, 10, 165, 8848, 0, 10, 11},
    {"MemoryOfOneByte", 3, 10, 165, 1, 0, 10, 11},
    {"Misaligned", 3, 10, 165, 8849, 1, 10, 11},
};

class SubscribeCases : public BufferTest, public ::testing::WithParamInterface<SubscribeRow> {};

TEST_P(SubscribeCases, OutcomeAndCopies) {
  const SubscribeRow& row = GetParam();
  // At least 8849 bytes are allocated even when the size given is smaller, so that the laid-out
  // header always fits the copy; FSubscribe still receives row.size alone.
  ExactMemory mem(std::max<std::size_t>(row.size, 8849) + row.misalign);
  std::byte* const pt = mem.data() + row.misalign;
  {
    // The header is laid out by a real receiver in scratch memory and copied, so the case starts
    // from a valid layout before the fields are altered.
    ExactMemory laidOut(8849);
    TOBuffer receiver;
    layOutShared(receiver, laidOut.data(), laidOut.size(), 3, 10);
    std::memcpy(pt, laidOut.data(), laidOut.size());
  }
  // These three writes replace the laid-out values with the row's, one field per check under test.
  putU16(pt, kOffItemNumber, row.itemNumber);
  putU16(pt, kOffItemSize, row.itemSize);
  putU8(pt, kOffInitMark, row.mark);

  TOBuffer sut;
  // Placed before the call so a refusal can be shown to keep them.
  sut.BuffNumber = 7;  // the copies a refusal keeps
  sut.BuffSize = 8;
  EXPECT_EQ(sut.FSubscribe(pt, row.size), &sut.Err);
  expectOutcome(sut, row.code, row.subCode);
  EXPECT_EQ(static_cast<void*>(sut._PtGlobalMem), pt) << "kept even when a check fails";
  if (row.code == 0) {
    EXPECT_EQ(sut.Share, TOBufferMode::bmShared);
    EXPECT_EQ(sut.BuffNumber, 3);
    EXPECT_EQ(sut.BuffSize, 10);
    EXPECT_EQ(sut.BuffTotal, 8849);
  } else {
    EXPECT_EQ(sut.Share, TOBufferMode::bmSubscriber);
    EXPECT_EQ(sut.BuffNumber, 7);
    EXPECT_EQ(sut.BuffSize, 8);
  }
  EXPECT_EQ(u8At(pt, kOffSubscribers), 0) << "subscribing does not count";
}

INSTANTIATE_TEST_SUITE_P(Headers, SubscribeCases, ::testing::ValuesIn(kSubscribeRows),
                         [](const ::testing::TestParamInfo<SubscribeRow>& row) { return row.param.name; });

TEST_F(BufferTest, SubscribeWithNilChangesNothing) {
  ExactMemory mem(8849);
  TOBuffer sut;
  layOutShared(sut, mem.data(), mem.size(), 3, 10);
  // A nil pointer gives 6/5 and keeps the header pointer and Share from the earlier layout.
  sut.FSubscribe(nullptr, 8849);
  expectOutcome(sut, 6, 5);
  EXPECT_EQ(static_cast<void*>(sut._PtGlobalMem), mem.data());
  EXPECT_EQ(sut.Share, TOBufferMode::bmShared);
}

TEST_F(BufferTest, TheTwoHundredAndFirstSubscriberIsNotCounted) {
  ExactMemory mem(8849);
  TOBuffer receiver;
  layOutShared(receiver, mem.data(), mem.size(), 3, 10);
  TOBuffer sut;
  ASSERT_EQ(sut.FSubscribe(mem.data(), mem.size())->Code, 0);
  // The subscriber count is one byte in the header; adds 1 to 200 succeed, the 201st is refused
  // and leaves it at 200.
  for (int n = 1; n <= 200; ++n) ASSERT_TRUE(sut.FAddSubscriber()) << n;
  EXPECT_FALSE(sut.FAddSubscriber());
  EXPECT_EQ(u8At(mem.data(), kOffSubscribers), 200);
}

TEST_F(BufferTest, RestoringTheBootStateFreesEverySlotAndForgetsTheSubscribers) {
  ExactMemory mem(8849);
  TOBuffer sut;
  layOutShared(sut, mem.data(), mem.size(), 3, 10);
  void* item = nullptr;
  // The id FReserveItem returns is sent at once, so two slots end up reserved and sent before the
  // restore.
  sut.FSendItem(sut.FReserveItem(item));
  sut.FSendItem(sut.FReserveItem(item));
  for (int n = 0; n < 5; ++n) sut.FAddSubscriber();
  putU16(mem.data(), kOffItemNumber, 2);  // counts go back to the object's copies
  // Disturbs the header so the restore must rewrite these from the object's copies, not from the
  // header itself.
  putU16(mem.data(), kOffBootNumber, 0xBEEF);
  const std::uint32_t item1 = u32At(mem.data(), slotOffset(1));

  EXPECT_EQ(sut.FRestorBootState(), &sut.Err);
  expectOutcome(sut, 0, 0);
  EXPECT_EQ(u8At(mem.data(), kOffSubscribers), 0);
  EXPECT_EQ(u16At(mem.data(), kOffUsedCount), 0);
  // Boot, item and scan numbers all come back as 3, the object's BuffNumber, although the header
  // said 2 and 0xBEEF.
  for (std::size_t off : {kOffBootNumber, kOffItemNumber, kOffScanNumber}) EXPECT_EQ(u16At(mem.data(), off), 3);
  EXPECT_EQ(u16At(mem.data(), kOffItemSize), 10);
  EXPECT_EQ(u32At(mem.data(), kOffTotalSize), 8849u);
  for (std::size_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(u8At(mem.data(), usedOffset(slot)), 0);
    EXPECT_EQ(u8At(mem.data(), sentOffset(slot)), 0);
  }
  // The item's address in slot 1 is kept: restoring frees slots without reallocating their memory.
  EXPECT_EQ(u32At(mem.data(), slotOffset(1)), item1);
  EXPECT_EQ(u8At(mem.data(), kOffInitMark), 165);
  EXPECT_EQ(u8At(mem.data(), kOffMode), 1);
}

TEST_F(BufferTest, WithoutAHeaderNothingIsTouched) {
  TOBuffer sut;
  // Set to a non-null value so the check below proves FReserveItem writes null.
  void* item = &sut;
  EXPECT_EQ(sut.FReserveItem(item), 0);
  EXPECT_EQ(item, nullptr);
  EXPECT_FALSE(sut.FAddSubscriber());
  EXPECT_TRUE(sut.itemAt(0).empty());
  sut.PKillAll();
  sut.FRestorBootState();
  expectOutcome(sut, 8, 2, "_PtGlobalMem");
  for (auto op : {&TOBuffer::FSendItem, &TOBuffer::FKillItem}) {
    // Ids inside, at and past the item range all give the same 8/2 when there is no header.
    for (const UWord id : {UWord{0}, UWord{1100}, UWord{65535}}) {
      // Code is set to 1 before each call so the check shows that the call itself wrote 8/2.
      sut.Err.Code = 1;
      (sut.*op)(id);
      expectOutcome(sut, 8, 2, "_PtGlobalMem");
    }
  }
}

TEST_F(BufferTest, EndingWithoutAHeaderRecordsNothingAndKeepsItsText) {
  TOBuffer sut;
  sut.Err.Code = 1;
  // With no header, ending logs nothing and leaves Code 1 with its own text as Path, unlike every
  // other outcome checked here.
  sut.PDoneVirt();
  EXPECT_EQ(sut.Err.Code, 1);
  EXPECT_EQ(sut.Err.Path.view(), "$TOBuffer.PDoneVirt$");
}

TEST_F(BufferTest, EndingASharedBufferLeavesItsMemoryAsItIs) {
  ExactMemory mem(8849);
  TOBuffer sut;
  layOutShared(sut, mem.data(), mem.size(), 3, 10);
  void* item = nullptr;
  sut.FReserveItem(item);
  const std::size_t liveBefore = heap::liveBlockCount();
  sut.PDoneVirt();
  expectOutcome(sut, 0, 0);
  // Slot 0 is still marked used: ending a shared buffer frees no slot.
  EXPECT_EQ(u8At(mem.data(), usedOffset(0)), 1) << "no slot freed";
  EXPECT_EQ(heap::liveBlockCount(), liveBefore) << "nothing released";
}

TEST_F(BufferTest, EndingALocalBufferEmptiesAndReleasesItsHeaderBlock) {
  const std::size_t liveBefore = heap::liveBlockCount();
  {
    TOBuffer sut;
    TPError perr = nullptr;
    sut.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);
    void* item = nullptr;
    sut.FReserveItem(item);
    TGlobalMem* const header = sut._PtGlobalMem;
    sut.PDoneVirt();
    expectOutcome(sut, 0, 0);
    EXPECT_EQ(sut._PtGlobalMem, header) << "keeps its value";
    // Four blocks before the end, three after: the header was released and the three items remain
    // until the object is destroyed.
    EXPECT_EQ(heap::liveBlockCount() - liveBefore, 3u) << "the header block went, the items stay";
    // The released header is never touched again.
    EXPECT_EQ(sut.FReserveItem(item), 0);
    EXPECT_EQ(item, nullptr);
    sut.FSendItem(0);
    expectOutcome(sut, 8, 2, "_PtGlobalMem");
    sut.FRestorBootState();
    expectOutcome(sut, 8, 2, "_PtGlobalMem");
  }
  EXPECT_EQ(heap::liveBlockCount(), liveBefore);
}

TEST_F(BufferTest, AFailedReleaseIsReportedAndTheEndGoesOn) {
  TOBuffer sut;
  TPError perr = nullptr;
  // Set up with the active record, so the failed release is written to the log.
  sut.Pinit(1, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);
  heap::injectFault(heap::HeapOp::Release);
  sut.PDoneVirt();
  // The failure only shows in the log: the outcome left on the object is still 0/0.
  expectOutcome(sut, 0, 0);
  const auto logged = loggedRecords();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Code, 8);
  EXPECT_EQ(logged[0].SubCode, 4);
  EXPECT_EQ(logged[0].Msg.view(), "TGlobalMem");
  EXPECT_EQ(logged[0].Path.view(), "$TOBuffer.PDoneVirt$");
}

TEST_F(BufferTest, EndingASubscriptionNeverReleasesTheHeaderWhateverItsMode) {
  TOBuffer owner;
  TPError perr = nullptr;
  owner.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);
  void* item = nullptr;
  owner.FReserveItem(item);
  ExactMemory view(8849);
  // Only the header is copied, so the view also holds slot addresses pointing into the owner's
  // heap blocks.
  std::memcpy(view.data(), owner._PtGlobalMem, kHeaderSize);  // Mode 2, a reserved slot

  const std::size_t liveBefore = heap::liveBlockCount();
  TOBuffer sut;
  sut.FSubscribe(view.data(), view.size());
  // The subscriber takes its Share from the copied Mode byte, here bmLocal.
  ASSERT_EQ(sut.Share, TOBufferMode::bmLocal);
  sut.PDoneVirt();
  expectOutcome(sut, 0, 0);
  // Although the mode is local, ending a subscription releases no heap block.
  EXPECT_EQ(heap::liveBlockCount(), liveBefore);
  EXPECT_EQ(u8At(view.data(), usedOffset(0)), 1) << "not emptied either";
}

}  // namespace
}  // namespace tavelo::buffer
