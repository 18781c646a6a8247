// The error server in one process, over the fakes, with an emitter of kind 2
// linked to it: which notices it takes, what it writes and prints, what it
// takes at shutdown, a burst of notices read at once, and a log file that
// cannot be written.

#include "tools/errserver/error_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <tavelo/buffer/global_mem.h>
#include "platform/named_mapping_internal.h"
#include "tests/lib/messaging/in_process_link.h"
#include "tests/tools/errserver/burst_queue.h"
#include "tools/logread/log_reader.h"

namespace tavelo::errserver {
namespace {

using errors::testing::Bytes;
using messaging::kMsgItemNotice;
using platform::ThreadMessage;

constexpr std::uint16_t kItems = 3;

class ErrorServerTest : public ::testing::Test {
 protected:
  explicit ErrorServerTest(std::string logPath = "received.LOG") : m_server(std::move(logPath), m_out, m_err) {
    m_tx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleEmitter, 100, "U_ERROR");
    platform::setApplicationMessageHandler([this](ThreadMessage& m, bool& h) { m_tx.PAppMessage(m, h); });
    EXPECT_TRUE(m_server.start(kItems, "ErrSrvTest"));
    platform::dispatchPendingMessages();  // the announcement links the emitter
    EXPECT_TRUE(m_tx._Linked);
    platform::setApplicationMessageHandler([this](ThreadMessage& m, bool& h) { m_server.onMessage(m, h); });
  }

  // Record n in a new item of the emitter; sent unless told otherwise. Returns its slot.
  std::uint16_t putRecord(std::uint8_t n, bool send = true) {
    errors::TError rec;
    std::memset(static_cast<void*>(&rec), n, sizeof rec);
    rec.Path.assign("\\FInit\\_FInitFail");
    rec.Code = n;
    void* item = m_tx.FGetItem();
    EXPECT_NE(item, nullptr);
    std::memcpy(item, &rec, sizeof rec);
    m_records[n] = rec;
    if (send) {
      EXPECT_EQ(m_tx._Buffer.FSendItem(m_tx._SlotId)->Code, 0);
      m_tx._ItemHeld = false;
    }
    return m_tx._SlotId;
  }

  const buffer::TBuffSlot& slot(std::uint16_t id) const { return m_server.receiver()._Buffer._PtGlobalMem->Slots[id]; }
  std::uint16_t usedCount() const { return m_server.receiver()._Buffer._PtGlobalMem->UsedCount; }
  Bytes logged() const { return errors::testing::readFileBytes("received.LOG").value_or(Bytes{}); }
  std::string line(std::uint8_t n, std::size_t number) const {
    return logread::formatRecord(m_records.at(n), number) + "\n";
  }

  messaging::testing::InProcessLink m_link;
  std::ostringstream m_out;
  std::ostringstream m_err;
  ErrorServer m_server;
  messaging::TCErrorMsg m_tx{nullptr};
  std::map<std::uint8_t, errors::TError> m_records;
};

TEST_F(ErrorServerTest, ItsBufferHoldsItsItemsOfOneRecordUnderItsName) {
  const messaging::Channel* channel = m_link.table.find(m_server.receiver()._Handle);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->name, "U_ERRORErrSrvTest");
  EXPECT_EQ(channel->size, 3 * 720 + 8819);
  EXPECT_EQ(m_tx._Buffer.BuffSize, 720);
  EXPECT_EQ(m_tx._Buffer.BuffNumber, kItems);
}

TEST_F(ErrorServerTest, TakesEachPostedRecordWritesItPrintsItAndFreesItsItem) {
  for (std::uint8_t n = 1; n <= 5; ++n) {
    putRecord(n, false);
    ASSERT_TRUE(m_tx.FPostItem());
    platform::dispatchPendingMessages();
  }
  Bytes expected;
  std::string lines;
  for (std::uint8_t n = 1; n <= 5; ++n) {
    const Bytes one = errors::testing::bytesOf(m_records[n]);
    expected.insert(expected.end(), one.begin(), one.end());
    lines += line(n, n);
  }
  EXPECT_EQ(logged(), expected);
  EXPECT_EQ(m_out.str(), lines);
  EXPECT_EQ(usedCount(), 0) << "five records through three items: each freed once taken";
  EXPECT_EQ(m_server.received(), 5U);
  EXPECT_EQ(m_server.refused(), 0U);
  EXPECT_EQ(m_err.str(), "");
}

enum class SlotState { Sent, Reserved, Free };

struct NoticeCase {
  const char* name;
  SlotState state;  // of slot 0
  ThreadMessage message;
  bool handled;
  bool taken;
};

constexpr NoticeCase kNoticeCases[] = {
    {"SentItem", SlotState::Sent, {kMsgItemNotice, 0, 2}, true, true},
    {"OtherKind", SlotState::Sent, {kMsgItemNotice, 0, 3}, true, false},
    {"SlotPastTheItems", SlotState::Sent, {kMsgItemNotice, kItems, 2}, true, false},
    {"SlotPastSixteenBits", SlotState::Sent, {kMsgItemNotice, 0x10000, 2}, true, false},
    {"ItemStillBeingFilled", SlotState::Reserved, {kMsgItemNotice, 0, 2}, true, false},
    {"FreeSlot", SlotState::Free, {kMsgItemNotice, 0, 2}, true, false},
    {"Announcement", SlotState::Sent, {messaging::kMsgLinkAnnouncement, 2, 0}, false, false},
};

class NoticeTest : public ErrorServerTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTest, OnlyANoticeOfKindTwoForASentItemOfItsBufferIsTaken) {
  if (GetParam().state != SlotState::Free) putRecord(9, GetParam().state == SlotState::Sent);
  const buffer::TBuffSlot before = slot(0);

  ThreadMessage message = GetParam().message;
  bool handled = false;
  m_server.onMessage(message, handled);

  EXPECT_EQ(handled, GetParam().handled);
  if (GetParam().taken) {
    EXPECT_EQ(logged(), errors::testing::bytesOf(m_records[9]));
    EXPECT_EQ(m_out.str(), line(9, 1));
    EXPECT_EQ(slot(0).Used, 0);
    EXPECT_EQ(slot(0).Sent, 0);
  } else {
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(slot(0).Used, before.Used) << "the slot is left as it was";
    EXPECT_EQ(slot(0).Sent, before.Sent);
    EXPECT_EQ(m_server.refused(), GetParam().handled ? 1U : 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(Notices, NoticeTest, ::testing::ValuesIn(kNoticeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ErrorServerTest, AtShutdownTakesTheItemsStillSentInSlotOrder) {
  putRecord(1);
  putRecord(2, false);  // an emitter still filling it
  m_tx._ItemHeld = false;
  putRecord(3);

  EXPECT_EQ(m_server.takeSentItems(), 2U);

  Bytes expected = errors::testing::bytesOf(m_records[1]);
  const Bytes third = errors::testing::bytesOf(m_records[3]);
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(logged(), expected);
  EXPECT_EQ(m_out.str(), line(1, 1) + line(3, 2));
  EXPECT_EQ(slot(1).Used, 1) << "the item being filled stays its emitter's";
  // Taken, but left in use: an emitter whose notice failed finds its item
  // gone (and counts it delivered) instead of a slot another may now hold.
  EXPECT_EQ(slot(0).Sent, 0);
  EXPECT_EQ(slot(2).Sent, 0);
  EXPECT_FALSE(m_tx._Buffer.takeSent(0));
  EXPECT_FALSE(m_tx._Buffer.takeSent(2));
  EXPECT_EQ(usedCount(), 3);
}

// What an emitter's kept copies come to after the slot table is cut to zeros
// (as a peer's cut to 16 bytes leaves it): the server answers for each, and
// only the records it did not take reach the emitter's sink.
std::vector<Bytes> g_untaken;
void keepUntaken(std::span<const std::byte> item) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item.data());
  g_untaken.emplace_back(bytes, bytes + item.size());
}

class CutTest : public ErrorServerTest {
 protected:
  void SetUp() override {
    g_untaken.clear();
    m_tx.setUntakenSink(&keepUntaken);
    platform::setApplicationMessageHandler([this](ThreadMessage& m, bool& h) {
      m_server.onMessage(m, h);
      if (!h) m_tx.PAppMessage(m, h);
    });
    // The link again, so that copies are kept from here on.
    m_tx._Linked = false;
    m_server.announceAgain();
    platform::dispatchPendingMessages();
    ASSERT_TRUE(m_tx._Linked);
  }
  void TearDown() override { exchangeStepHook(nullptr); }

  // The slot table zeroed, as a cut to 16 bytes leaves it.
  static void cut() noexcept { std::memset(s_header + 16, 0, buffer::kHeaderSize - 16); }
  void answerAll() {
    for (int round = 0; round < 8 && m_tx.untakenPending() != 0; ++round) platform::dispatchPendingMessages();
  }

  static inline std::byte* s_header = nullptr;
};

TEST_F(CutTest, OnlyTheRecordsTheServerDidNotTakeGoToTheEmittersSink) {
  s_header = reinterpret_cast<std::byte*>(m_server.receiver()._Buffer._PtGlobalMem);
  putRecord(1, false);  // slot 0
  ASSERT_TRUE(m_tx.FPostItem());
  putRecord(2, false);  // slot 1
  ASSERT_TRUE(m_tx.FPostItem());
  platform::dispatchPendingMessages();  // both taken and freed
  putRecord(3, false);                  // slot 0 again; its notice waits
  ASSERT_TRUE(m_tx.FPostItem());
  cut();
  platform::dispatchPendingMessages();  // record 3's notice: nothing to take

  const std::size_t boxesBefore = m_link.boxes.shown().size();
  EXPECT_EQ(m_tx.FGetItem(), nullptr);
  EXPECT_FALSE(m_tx._Linked);
  ASSERT_EQ(m_link.boxes.shown().size(), boxesBefore + 1) << "the drop is said once";
  EXPECT_EQ(m_link.boxes.shown().back().text, messaging::kMsgLinkFail);
  EXPECT_EQ(m_tx.untakenPending(), 1U)
      << "only slot 0 (record 3) is asked about: slot 1's word showed record 2 taken before the cut";
  answerAll();

  EXPECT_EQ(m_tx.untakenPending(), 0U);
  ASSERT_EQ(g_untaken.size(), 1U);
  EXPECT_EQ(g_untaken[0], errors::testing::bytesOf(m_records[3]));
  Bytes taken = errors::testing::bytesOf(m_records[1]);
  const Bytes second = errors::testing::bytesOf(m_records[2]);
  taken.insert(taken.end(), second.begin(), second.end());
  EXPECT_EQ(logged(), taken);
}

// A program that posts nothing more after the cut finds it from its hook
// (the server's next announcement), and its kept record is not lost.
TEST_F(CutTest, ACutIsFoundBetweenPostsByTheHook) {
  s_header = reinterpret_cast<std::byte*>(m_server.receiver()._Buffer._PtGlobalMem);
  putRecord(5, false);
  ASSERT_TRUE(m_tx.FPostItem());
  cut();
  platform::dispatchPendingMessages();  // the notice: nothing to take
  ASSERT_TRUE(m_tx._Linked);

  m_server.announceAgain();
  platform::dispatchPendingMessages();
  EXPECT_FALSE(m_tx._Linked);
  answerAll();

  ASSERT_EQ(g_untaken.size(), 1U);
  EXPECT_EQ(g_untaken[0], errors::testing::bytesOf(m_records[5]));
  EXPECT_TRUE(logged().empty());
}

// The cut between the server's take and its free: the emitter never saw the
// slot freed, yet the server has the record; it stays in the server's log only.
TEST_F(CutTest, ACutBetweenTheServersTakeAndItsFreeLeavesTheRecordInTheServersLogOnly) {
  s_header = reinterpret_cast<std::byte*>(m_server.receiver()._Buffer._PtGlobalMem);
  putRecord(4, false);
  ASSERT_TRUE(m_tx.FPostItem());
  exchangeStepHook([](Step step) noexcept {
    if (step == Step::ItemTaken) cut();
  });
  platform::dispatchPendingMessages();
  exchangeStepHook(nullptr);

  EXPECT_EQ(m_tx.FGetItem(), nullptr);
  EXPECT_EQ(m_tx.untakenPending(), 1U);
  answerAll();

  EXPECT_EQ(m_tx.untakenPending(), 0U);
  EXPECT_TRUE(g_untaken.empty()) << g_untaken.size() << " records given to the emitter's own log as well";
  EXPECT_EQ(logged(), errors::testing::bytesOf(m_records[4]));
}

// Another manager of the program ahead of this one in the handler chain (as
// the error messenger's hook is ahead of the host's handler) passes on an
// answer it did not ask for: the record stays in the server's log only.
TEST_F(CutTest, AnAnswerToAnotherManagerIsPassedOnToIt) {
  messaging::TCGestMsg ahead(nullptr);
  ahead.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleEmitter, 1, "AHEAD");
  platform::setApplicationMessageHandler([this, &ahead](ThreadMessage& m, bool& h) {
    m_server.onMessage(m, h);
    if (!h) ahead.PAppMessage(m, h);
    if (!h) m_tx.PAppMessage(m, h);
  });
  s_header = reinterpret_cast<std::byte*>(m_server.receiver()._Buffer._PtGlobalMem);
  putRecord(4, false);
  ASSERT_TRUE(m_tx.FPostItem());
  exchangeStepHook([](Step step) noexcept {
    if (step == Step::ItemTaken) cut();
  });
  platform::dispatchPendingMessages();
  exchangeStepHook(nullptr);
  EXPECT_EQ(m_tx.FGetItem(), nullptr);
  ASSERT_EQ(m_tx.untakenPending(), 1U);
  answerAll();

  EXPECT_EQ(m_tx.untakenPending(), 0U) << "the answer never reached the manager that asked";
  m_tx.settleUntaken();
  EXPECT_TRUE(g_untaken.empty()) << "the server's record went to the emitter's own log as well";
  platform::setApplicationMessageHandler([this](ThreadMessage& m, bool& h) {
    m_server.onMessage(m, h);
    if (!h) m_tx.PAppMessage(m, h);
  });
}

// An idle emitter's copy of a record the server took, while other programs
// used its slot for half the generations' circle: the emitter's hook (the
// server announces every few seconds) sees the slot moved on and forgets the
// copy, so the cut that follows gives the record to no second log.
TEST_F(CutTest, ACopyWhoseSlotMovedOnIsForgottenBeforeACut) {
  s_header = reinterpret_cast<std::byte*>(m_server.receiver()._Buffer._PtGlobalMem);
  putRecord(1, false);  // slot 0
  ASSERT_TRUE(m_tx.FPostItem());
  const std::uint32_t sent = m_tx._Buffer.claimWord(0);
  platform::dispatchPendingMessages();  // taken and freed
  ASSERT_EQ(m_server.received(), 1U);

  // Another program's use of slot 0: 0x3FFF reservations taken back, then one
  // record the server takes, 0x4000 generations after record 1's.
  auto& word = *reinterpret_cast<std::uint32_t*>(&m_server.receiver()._Buffer._PtGlobalMem->Slots[0].Used);
  std::atomic_ref<std::uint32_t>(word).store(((sent >> 16) + 0x3FFF) << 16);
  buffer::TOBuffer other;
  ASSERT_EQ(other.FSubscribe(s_header, m_server.receiver()._Buffer.BuffTotal)->Code, 0);
  void* item = nullptr;
  ASSERT_EQ(other.FReserveItem(item), 0);
  ASSERT_NE(item, nullptr);
  std::memset(item, 2, errors::kErrorRecordSize);
  ASSERT_EQ(other.FSendItem(0)->Code, 0);
  bool handled = false;
  ThreadMessage notice{kMsgItemNotice, 0, messaging::kErrMsgKind};
  m_server.onMessage(notice, handled);
  ASSERT_EQ(m_server.received(), 2U);

  m_server.announceAgain();
  platform::dispatchPendingMessages();
  cut();
  EXPECT_EQ(m_tx.FGetItem(), nullptr);
  answerAll();
  m_tx.settleUntaken();
  EXPECT_TRUE(g_untaken.empty()) << "record 1, in the server's log, went to the emitter's own log as well";
}

// At the program's end (stopLibrary settles the error messenger): a cut not
// found yet drops the link without a box, and the kept record goes to the
// sink; a whole link stays, and its records stay the server's.
TEST_F(CutTest, AtTheEndACutNotFoundYetGivesTheKeptRecordToTheSinkWithoutABox) {
  s_header = reinterpret_cast<std::byte*>(m_server.receiver()._Buffer._PtGlobalMem);
  putRecord(6, false);
  ASSERT_TRUE(m_tx.FPostItem());
  cut();
  const std::size_t boxesBefore = m_link.boxes.shown().size();
  m_tx.settleUntaken();

  EXPECT_FALSE(m_tx._Linked);
  EXPECT_EQ(m_link.boxes.shown().size(), boxesBefore) << "no box at the end";
  EXPECT_EQ(m_tx.untakenPending(), 0U);
  ASSERT_EQ(g_untaken.size(), 1U);
  EXPECT_EQ(g_untaken[0], errors::testing::bytesOf(m_records[6]));
}

TEST_F(CutTest, AtTheEndAWholeLinkKeepsItsRecordsForTheServer) {
  putRecord(7, false);
  ASSERT_TRUE(m_tx.FPostItem());
  m_tx.settleUntaken();
  EXPECT_TRUE(m_tx._Linked);
  platform::dispatchPendingMessages();

  EXPECT_TRUE(g_untaken.empty());
  EXPECT_EQ(logged(), errors::testing::bytesOf(m_records[7]));
}

// The server's answer about an item: taken when it took that slot's item of
// that generation, or of a later one (the item asked about left the slot
// before); not for an earlier one, another slot, or a malformed question.
struct TakeQueryCase {
  const char* name;
  std::uint16_t slot;
  int generationFromTaken;  // added to the generation taken from slot 0
  std::uint32_t answer;
};

constexpr TakeQueryCase kTakeQueryCases[] = {
    {"TheItemTaken", 0, 0, 1},    {"AnEarlierItemOfTheSlot", 0, -1, 1}, {"ALaterItemOfTheSlot", 0, 1, 0},
    {"ASlotNeverTaken", 1, 0, 0}, {"ASlotPastTheBuffer", 0xFFFF, 0, 0}, {"GenerationZero", 0, -2, 0},
};

class TakeQueryTest : public ErrorServerTest, public ::testing::WithParamInterface<TakeQueryCase> {};

TEST_P(TakeQueryTest, IsAnsweredToTheAskingThread) {
  // Slot 0 twice: the item taken is of its second generation.
  for (std::uint8_t n = 6; n <= 7; ++n) {
    putRecord(n, false);
    ASSERT_TRUE(m_tx.FPostItem());
    platform::dispatchPendingMessages();
  }
  const std::uint32_t sent = m_tx._Buffer.claimWord(0);
  ASSERT_EQ(sent >> 16, 2U);
  ASSERT_EQ(m_server.received(), 2U);
  m_link.queues.clearPosted();

  const auto generation = static_cast<std::uint16_t>((sent >> 16) + GetParam().generationFromTaken);
  const std::uint32_t wParam = (std::uint32_t{generation} << 16) | GetParam().slot;
  const platform::ThreadId asker = platform::applicationThreadId();
  ThreadMessage question{messaging::kMsgTakeQuery, wParam, asker};
  bool handled = false;
  m_server.onMessage(question, handled);

  EXPECT_TRUE(handled);
  const std::vector<platform::FakeMessageQueues::Post> answer = {
      {asker, {messaging::kMsgTakeAnswer, wParam, GetParam().answer}}};
  EXPECT_EQ(m_link.queues.posted(), answer);
}

INSTANTIATE_TEST_SUITE_P(Questions, TakeQueryTest, ::testing::ValuesIn(kTakeQueryCases),
                         [](const auto& row) { return std::string(row.param.name); });

// At each slot freed: whether another writer finds the log locked, and how
// much the server has printed.
std::vector<bool> g_lockedAtFree;
std::size_t g_printedAtFree = 0;
const std::ostringstream* g_printed = nullptr;
void tryTheLogsLock(Step step) noexcept {
  if (step != Step::SlotFreed) return;
  const int fd = ::open("received.LOG", O_RDWR | O_CLOEXEC);
  g_lockedAtFree.push_back(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
  if (fd >= 0) ::close(fd);
  g_printedAtFree = std::max(g_printedAtFree, g_printed->str().size());
}

class BurstTest : public ErrorServerTest {
 protected:
  void notice(std::uint16_t slot) {
    ASSERT_TRUE(
        m_burst.post(platform::currentThreadId(), ThreadMessage{kMsgItemNotice, slot, messaging::kErrMsgKind}).ok());
  }

  BurstQueue m_burst;
};

TEST_F(BurstTest, IsTakenInOrderUnderOneLockOfTheLogAndPrintedOnceItIsLetGo) {
  for (std::uint8_t n = 1; n <= 3; ++n) notice(putRecord(n));
  g_lockedAtFree.clear();
  g_lockedAtFree.reserve(8);
  g_printedAtFree = 0;
  g_printed = &m_out;
  exchangeStepHook(&tryTheLogsLock);
  platform::dispatchPendingMessages();
  exchangeStepHook(nullptr);

  EXPECT_EQ(g_lockedAtFree, (std::vector<bool>{true, true, true})) << "the lock is kept from the first to the last";
  EXPECT_EQ(g_printedAtFree, 0U) << "nothing printed while the log is locked";
  Bytes expected;
  for (std::uint8_t n = 1; n <= 3; ++n) {
    const Bytes one = errors::testing::bytesOf(m_records[n]);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(logged(), expected);
  EXPECT_EQ(m_out.str(), line(1, 1) + line(2, 2) + line(3, 3));
  EXPECT_EQ(usedCount(), 0);
  const int fd = ::open("received.LOG", O_RDWR | O_CLOEXEC);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "let go at the end";
  ::close(fd);
}

TEST_F(BurstTest, ATakeQueryAmongItsNoticesIsAnsweredAfterTheNoticesBeforeIt) {
  const std::uint16_t first = putRecord(1);
  const std::uint32_t wParam = (m_tx._Buffer.claimWord(first) & 0xFFFF0000u) | first;
  constexpr platform::ThreadId kAsker = 77;
  notice(first);
  ASSERT_TRUE(m_burst.post(platform::currentThreadId(), ThreadMessage{messaging::kMsgTakeQuery, wParam, kAsker}).ok());
  notice(putRecord(2));
  platform::dispatchPendingMessages();

  const std::vector<std::pair<platform::ThreadId, ThreadMessage>> answer = {
      {kAsker, {messaging::kMsgTakeAnswer, wParam, 1}}};
  EXPECT_EQ(m_burst.elsewhere(), answer);
  EXPECT_EQ(m_server.received(), 2U);
}

// The file-size limit leaves room for one record: the second fails while the
// log is held, the third on its own, as alone; the log keeps whole records,
// every record is printed and its slot freed, no SIGXFSZ is raised.
TEST_F(BurstTest, AFailureMidwayKeepsWholeRecordsAndTheRestFailAsAlone) {
  for (std::uint8_t n = 1; n <= 3; ++n) notice(putRecord(n));
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit limited = previous;
  limited.rlim_cur = errors::kErrorRecordSize + errors::kErrorRecordSize / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  platform::dispatchPendingMessages();
  ::setrlimit(RLIMIT_FSIZE, &previous);

  EXPECT_EQ(logged(), errors::testing::bytesOf(m_records[1]));
  EXPECT_EQ(m_out.str(), line(1, 1) + line(2, 2) + line(3, 3));
  EXPECT_EQ(m_err.str(), "tavelo-errserver: cannot write to received.LOG; records are still printed\n");
  EXPECT_EQ(m_server.writeFailures(), 2U);
  EXPECT_EQ(usedCount(), 0);
}

class UnwritableLogTest : public ErrorServerTest {
 protected:
  UnwritableLogTest() : ErrorServerTest("missing-directory/received.LOG") {}
};

TEST_F(UnwritableLogTest, RecordsAreStillPrintedAndTheFailureIsSaidOnce) {
  putRecord(1);
  putRecord(2);
  m_server.takeSentItems();

  EXPECT_EQ(m_out.str(), line(1, 1) + line(2, 2));
  EXPECT_EQ(m_err.str(),
            "tavelo-errserver: cannot open or lock missing-directory/received.LOG; records are still printed\n");
  EXPECT_EQ(m_server.writeFailures(), 2U);
  EXPECT_EQ(usedCount(), 2);
}

TEST(ErrorServerStart, WithoutTheMappingServerNothingIsAnnounced) {
  messaging::testing::InProcessLink link;
  messaging::VGChannelHub.reset();
  std::ostringstream out;
  std::ostringstream err;
  ErrorServer server("received.LOG", out, err);

  EXPECT_FALSE(server.start(kItems, "ErrSrvTest"));
  EXPECT_TRUE(link.queues.posted().empty());
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST(ErrorServerStart, ANameTakenByAnObjectItCannotUseIsTriedAgainWithAnother) {
  messaging::testing::InProcessLink link;
  platform::setNamedMappings(nullptr);  // the real objects: a squatter makes one of the name first
  const std::string given = "ErrSrvSquat" + std::to_string(::getpid());
  const std::string squatted = "/dev/shm" + *platform::shmObjectName(std::string(kBufferName) + given);
  const int fd = ::open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);  // open to all: refused by the mappings
  ::close(fd);
  std::ostringstream out;
  std::ostringstream err;
  ErrorServer server("received.LOG", out, err);

  const bool started = server.start(kItems, given);
  const std::string name = server.receiver().Name;
  platform::releaseCreatedMappings();
  platform::setNamedMappings(&link.mappings);
  ::unlink(squatted.c_str());

  EXPECT_TRUE(started);
  EXPECT_NE(name, given);
  EXPECT_EQ(componentPid(name), ::getpid()) << name;
  EXPECT_EQ(name.size(), std::string("ErrServer").size() + std::to_string(::getpid()).size() + 9) << name;
}

TEST(ErrorServerNames, CarryTheProcessIdAndARandomPart) {
  const std::string a = componentName(4242);
  const std::string b = componentName(4242);
  EXPECT_TRUE(a.starts_with("ErrServer4242-")) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(componentPid(a), 4242);
  EXPECT_EQ(componentPid("ErrServer4242"), 4242);
  EXPECT_EQ(componentPid("ErrServer4242-9f01c3aa.taking"), 4242);
  EXPECT_EQ(componentPid("ErrServer"), 0);
  EXPECT_EQ(componentPid("ErrServerx1"), 0);
  EXPECT_EQ(componentPid("ErrServer12x"), 0);
  EXPECT_EQ(componentPid("VGErrMsg"), 0);
}

}  // namespace
}  // namespace tavelo::errserver
