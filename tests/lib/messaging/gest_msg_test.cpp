// The message manager in one process, over the fake mappings, queues, task
// list source and mapping server (the mapping server's own table behind a fake
// automation object): set-up, the link, the item cycle, every box, and what
// lying peers and servers cannot make it do.

#include "lib/messaging/gest_msg_internal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tavelo/buffer/global_mem.h>
#include <tavelo/errors/outcome_codes.h>
#include "lib/messaging/channel_table.h"
#include "lib/messaging/slot_holders_internal.h"
#include "lib/messaging/u_msg.h"
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"
#include "platform/named_mapping_fake.h"
#include "platform/named_mapping_internal.h"
#include "platform/process_snapshot_fake.h"
#include "platform/process_snapshot_internal.h"
#include "platform/thread_messages_fake.h"
#include "platform/thread_messages_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/in_process_hub.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::messaging {
namespace {

using buffer::TGlobalMem;
using platform::AutomationValue;
using platform::FakeMessageQueues;
using platform::ThreadMessage;

// The kind both test managers use; an emitter acts only on announcements whose low bits carry it.
constexpr std::uint8_t kKind = 2;
// One record's 720 bytes, so three items take 3 * 720 = 2160 bytes of a receiver's buffer.
constexpr std::uint16_t kSize = 720;
constexpr std::uint32_t kNoQueueThread = 100;  // a listed process without a queue

// A manager with the item size and kind of the test's choosing.
class TestMsg final : public TCGestMsg {
 public:
  // FItemSize and FMsgKind give the item size and kind the manager sets up with; a receiver's
  // _ItemSize and _Kind take them on.
  explicit TestMsg(std::uint16_t size = kSize, std::uint8_t kind = kKind)
      : TCGestMsg(nullptr), m_size(size), m_kind(kind) {}
  std::uint16_t FItemSize() override { return m_size; }
  std::uint8_t FMsgKind() override { return m_kind; }

 private:
  std::uint16_t m_size;
  std::uint8_t m_kind;
};

// The fake mappings, counting the handles and views still held.
class TrackedMappings final : public platform::NamedMappings {
 public:
  // Installed as the process-wide mappings for the object's lifetime, forwarding each call to the
  // fake.
  TrackedMappings() { platform::setNamedMappings(this); }
  ~TrackedMappings() override { platform::setNamedMappings(nullptr); }

  platform::Result<platform::MappingHandle> createFileMapping(std::string_view name, std::uint32_t size) override {
    // The counts move only on success, so `handles` and `views` are the net numbers still held,
    // which must fall back to 0 once the managers are gone.
    platform::Result<platform::MappingHandle> handle = fake.createFileMapping(name, size);
    if (handle) ++handles;
    return handle;
  }
  platform::Result<platform::MappingView> mapViewOfFile(platform::MappingHandle handle, std::size_t size) override {
    platform::Result<platform::MappingView> view = fake.mapViewOfFile(handle, size);
    if (view) ++views;
    return view;
  }
  platform::Result<void> unmapViewOfFile(std::byte* data) override {
    platform::Result<void> done = fake.unmapViewOfFile(data);
    if (done) --views;
    return done;
  }
  platform::Result<void> closeHandle(platform::MappingHandle handle) override {
    platform::Result<void> done = fake.closeHandle(handle);
    if (done) --handles;
    return done;
  }
  // Passed through uncounted.
  void releaseCreatedMappings() override { fake.releaseCreatedMappings(); }

  platform::FakeNamedMappings fake;
  int handles = 0;
  int views = 0;
};

class GestMsgTest : public ::testing::Test {
 protected:
  // Puts in place every fake that a receiver's set-up and an emitter's link go through: the
  // process list announced to, a task list as VGMsgTask, the hub behind VGChannelHub, this
  // thread's queue and the application handler.
  GestMsgTest() {
    platform::setProcessSnapshots(&m_snapshots);
    // Listed: a process without a queue, and "the emitter", whose thread is
    // this one, so that announcements come back through the own queue.
    m_snapshots.setProcesses({{.processId = kNoQueueThread, .exeFile = "A.EXE", .threadIds = {kNoQueueThread}},
                              {.processId = 300, .exeFile = "EMIT.EXE", .threadIds = {platform::currentThreadId()}}});
    m_taskList.FInit(1, 0, errors::RouteFile);
    // The library's own task list is kept so the destructor can put it back.
    m_taskListBefore = std::exchange(VGMsgTask, &m_taskList);
    // The hub counts each call by method, lets m_lie answer first, and otherwise answers from
    // m_table with an empty peer and this process's id as registrant, so a ChannelProcess lookup
    // finds the announcer to be this process.
    m_automation.registerObject(
        std::string(kChannelHubProgId),
        [this](std::string_view method, std::span<const AutomationValue> args) -> platform::AutomationResult {
          ++m_hubCalls[std::string(method)];
          if (m_lie) {
            if (std::optional<platform::AutomationResult> answer = m_lie(method, args)) return std::move(*answer);
          }
          return tavelo::testing::answerHub(m_table, method, args, {}, ChannelTable::Clock::now(), ::getpid());
        });
    VGChannelHub = platform::automation().createObject(kChannelHubProgId).value();
    (void)m_queues.openQueue();  // the fake's eventfd; a test without it sees no messages
    // Records each dispatched message with the handled flag as the emitter's hook left it.
    platform::setApplicationMessageHandler([this](ThreadMessage& message, bool& handled) {
      if (m_emitter) m_emitter->PAppMessage(message, handled);
      m_dispatched.push_back({message, handled});
    });
  }

  TCTaskList* m_taskListBefore = nullptr;
  // Undoes the constructor's global settings so the next test starts from the library's own.
  ~GestMsgTest() override {
    platform::setApplicationMessageHandler({});
    VGChannelHub.reset();
    VGMsgTask = m_taskListBefore;  // the library's own, never freed, stays reachable
    platform::setProcessSnapshots(nullptr);
  }

  // A receiver set up with `items` items, its mapping named "RX" + `name`.
  std::unique_ptr<TestMsg> receiver(std::uint16_t items = 3, std::uint16_t size = kSize, std::uint8_t kind = kKind,
                                    std::string name = "VGRx") {
    auto rx = std::make_unique<TestMsg>(size, kind);
    rx->Name = std::move(name);
    // The mapping is named by the prefix "RX" followed by Name, as "RXVGRx".
    rx->PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, items, "RX");
    return rx;
  }

  // The emitter whose hook the application's handler calls.
  TestMsg& emitter(std::uint16_t size = kSize, std::uint8_t kind = kKind) {
    // Replaces any earlier emitter; from here the application handler passes each dispatched
    // message to this one.
    m_emitter = std::make_unique<TestMsg>(size, kind);
    m_emitter->PInitMsg(0, 0, errors::RouteFile, kRoleEmitter, 100, "U_ERROR");
    return *m_emitter;
  }

  // A receiver and an emitter linked through the own queue.
  std::unique_ptr<TestMsg> linked(std::uint16_t items = 3) {
    // The emitter exists before the receiver is set up, so the announcement posted to this thread
    // finds it at the dispatch.
    emitter();
    auto rx = receiver(items);
    platform::dispatchPendingMessages();
    EXPECT_TRUE(m_emitter->_Linked);
    return rx;
  }

  // The posts of one message number.
  std::vector<FakeMessageQueues::Post> posts(std::uint32_t message) const {
    std::vector<FakeMessageQueues::Post> found;
    for (const FakeMessageQueues::Post& post : m_queues.posted()) {
      if (post.message.message == message) found.push_back(post);
    }
    return found;
  }

  // Reads the start of a receiver's view as the buffer header.
  static TGlobalMem& header(void* view) { return *static_cast<TGlobalMem*>(view); }

  errors::testing::ScopedTempDir m_dir;  // the records' log files, if any, go here
  TrackedMappings m_mappings;
  FakeMessageQueues m_queues;
  platform::FakeAutomation m_automation;
  platform::FakeProcessSnapshots m_snapshots;
  testing::RecordingMessageBoxes m_boxes;
  // The table the fake hub answers from; tests also fill and read it directly.
  messaging::ChannelTable m_table;
  // Answers instead of the table when it gives a value; may throw.
  // An answer in place of the table's; nullopt: the table's.
  std::function<std::optional<platform::AutomationResult>(std::string_view, std::span<const AutomationValue>)> m_lie;
  // How many times each hub method was called.
  std::map<std::string, int> m_hubCalls;
  TCTaskList m_taskList;
  std::unique_ptr<TestMsg> m_emitter;
  struct Dispatched {
    ThreadMessage message;
    bool handled;
  };
  // Every message the handler saw, in order.
  std::vector<Dispatched> m_dispatched;
};

TEST_F(GestMsgTest, TheHeaderExamplesHold) {
  // announcementWParam puts the handle's low 16 bits above the kind: 65541 is 0x10005, so only 5
  // reaches the high half.
  EXPECT_EQ(announcementWParam(3, 2), 0x00030002U);
  EXPECT_EQ(announcementWParam(65541, 2), 0x00050002U);

  // A base manager: its channel size 14819 is 3 items of the 2000 bytes BuffSize shows below plus
  // 8819, and its 46136-byte object holds that buffer followed by the library's tail.
  TCGestMsg rx(nullptr);
  rx.Name = "VGSrv";
  rx.PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, 3, "ERR");
  const messaging::Channel* channel = m_table.find(rx._Handle);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->name, "ERRVGSrv");
  EXPECT_EQ(channel->size, 14819);
  EXPECT_EQ(m_mappings.fake.objectSize("ERRVGSrv"), 46136U) << "the buffer, then the library's tail";
  // The handle fills the high half of wParam with nothing below it, and the third field names the
  // announcing thread.
  const ThreadMessage announcement{kMsgLinkAnnouncement, static_cast<std::uint32_t>(rx._Handle) << 16,
                                   platform::currentThreadId()};
  EXPECT_EQ(m_queues.posted(), (std::vector<FakeMessageQueues::Post>{{platform::currentThreadId(), announcement}}));

  TCGestMsg tx(nullptr);
  tx.PInitMsg(0, 0, errors::RouteFile, kRoleEmitter, 100, "U_ERROR");
  platform::setApplicationMessageHandler([&](ThreadMessage& m, bool& h) { tx.PAppMessage(m, h); });
  platform::dispatchPendingMessages();
  ASSERT_TRUE(tx._Linked);
  // The emitter maps the same object, so its first item lies just past the header in the
  // receiver's own view.
  EXPECT_EQ(tx.FGetItem(), static_cast<std::byte*>(rx._View) + buffer::kHeaderSize);
  EXPECT_EQ(tx._Buffer.BuffSize, 2000);
  EXPECT_TRUE(tx.FPostItem());
  // The notice names slot 0 in wParam; its third field carries the kind, 0 for the base manager.
  EXPECT_EQ(m_queues.posted().back(), (FakeMessageQueues::Post{platform::currentThreadId(), {kMsgItemNotice, 0, 0}}));
  EXPECT_TRUE(m_boxes.shown().empty());
}

// A new manager holds nothing yet; only its owner pointer is set.
TEST_F(GestMsgTest, CreateStartsWithNothingAndKeepsItsOwner) {
  TCGestMsg owner(nullptr);
  const TCGestMsg sut(&owner);
  EXPECT_EQ(sut.Owner, &owner);
  EXPECT_FALSE(sut._Initialized);
  EXPECT_FALSE(sut._ItemHeld);
  EXPECT_FALSE(sut._Linked);
  EXPECT_EQ(sut._Handle, 0);
  EXPECT_EQ(sut._View, nullptr);
  EXPECT_EQ(sut._Scratch, nullptr);
  EXPECT_EQ(sut._Buffer._PtGlobalMem, nullptr);
}

TEST_F(GestMsgTest, AReceiverCreatesRegistersLaysOutAndAnnouncesOnce) {
  const auto rx = receiver(3);
  EXPECT_TRUE(rx->_Initialized);
  EXPECT_EQ(rx->_Role, kRoleReceiver);
  EXPECT_EQ(rx->_ItemSize, kSize);
  EXPECT_EQ(rx->_Kind, kKind);
  EXPECT_EQ(rx->_Handle, 1);
  ASSERT_NE(rx->_View, nullptr);
  const TGlobalMem& mem = header(rx->_View);
  EXPECT_EQ(mem.InitMark, buffer::kInitMark);
  EXPECT_EQ(mem.ItemNumber, 3);
  EXPECT_EQ(mem.ItemSize, kSize);
  // 3 * 720 + 8819 = 11019 bytes in all.
  EXPECT_EQ(mem.TotalSize, 3 * kSize + 8819);
  // The registered name is prefix plus Name; the announcement's wParam 0x00010002 is handle 1
  // above kind 2.
  EXPECT_EQ(m_table.find(1)->name, "RXVGRx");
  EXPECT_EQ(m_taskList._TaskIndex, -1) << "the task name was looked up";
  // The process without a queue is skipped; the listed thread with one gets it.
  EXPECT_EQ(posts(kMsgLinkAnnouncement),
            (std::vector<FakeMessageQueues::Post>{
                {platform::currentThreadId(), {kMsgLinkAnnouncement, 0x00010002, platform::currentThreadId()}}}));

  // A second set-up does nothing: still one announcement and one OpenChannel.
  rx->PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, 3, "RX");
  EXPECT_EQ(posts(kMsgLinkAnnouncement).size(), 1U) << "set-up is effective once";
  EXPECT_EQ(m_hubCalls["OpenChannel"], 1);
}

// Without VGMsgTask the buffer is still made and registered, but no thread is found to announce
// to.
TEST_F(GestMsgTest, AReceiverWithoutATaskListLaysOutButAnnouncesToNobody) {
  VGMsgTask = nullptr;
  const auto rx = receiver();
  EXPECT_EQ(rx->_Handle, 1);
  EXPECT_EQ(header(rx->_View).InitMark, buffer::kInitMark);
  EXPECT_TRUE(m_queues.posted().empty());
}

// Once linked the emitter shares the receiver's handle and addresses the announcing thread; the
// one dispatched announcement was marked handled.
TEST_F(GestMsgTest, AnEmitterLinksOnItsKindAndItsItemsReachTheReceiversBuffer) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  EXPECT_EQ(tx._Handle, rx->_Handle);
  EXPECT_EQ(tx._DestThreadId, platform::currentThreadId());
  EXPECT_EQ(tx._View, nullptr) << "an emitter's view is its buffer's";
  EXPECT_EQ(header(rx->_View).Subscribers, 1);
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_TRUE(m_dispatched[0].handled);

  // Each round fills a whole item; the notice carries the slot in wParam and the kind in its third
  // field, the item's first and last bytes appear in the receiver's buffer, and the slot is marked
  // sent.
  for (std::uint8_t round = 0; round < 2; ++round) {
    auto* item = static_cast<std::byte*>(tx.FGetItem());
    ASSERT_NE(item, nullptr);
    std::memset(item, 0x40 + round, kSize);
    ASSERT_TRUE(tx.FPostItem());
    EXPECT_EQ(posts(kMsgItemNotice).back(),
              (FakeMessageQueues::Post{platform::currentThreadId(), {kMsgItemNotice, round, kKind}}));
    const std::span<std::byte> seen = rx->_Buffer.itemAt(round);
    ASSERT_EQ(seen.size(), kSize);
    EXPECT_EQ(seen.front(), std::byte{static_cast<unsigned char>(0x40 + round)});
    EXPECT_EQ(seen.back(), std::byte{static_cast<unsigned char>(0x40 + round)});
    EXPECT_EQ(header(rx->_View).Slots[round].Sent, 1);
  }
  EXPECT_TRUE(m_boxes.shown().empty());
}

// A message the emitter must not take as an announcement to link on.
struct IgnoredMessage {
  const char* name;
  std::uint32_t message;
  std::uint32_t wParam;
};

// A link needs the low 16 bits of wParam to be exactly the kind: kind 3 differs, and any bit from
// 8 to 15 spoils it; an item notice or message 0 is no announcement at all.
constexpr IgnoredMessage kIgnoredMessages[] = {
    {"KindDiffers", kMsgLinkAnnouncement, 0x00010003},
    {"Bits8To15Set", kMsgLinkAnnouncement, 0x00010000 | 0x0100 | kKind},
    {"Bit15Set", kMsgLinkAnnouncement, 0x00010000 | 0x8000 | kKind},
    {"ItemNoticeOfTheKind", kMsgItemNotice, 0x00010000 | kKind},
    {"OtherMessage", 0, 0x00010000 | kKind},
};

class IgnoredMessageTest : public GestMsgTest, public ::testing::WithParamInterface<IgnoredMessage> {};

// Each message is tried with handled false and true; the hook must leave the flag as it came and
// never ask the hub for a name.
TEST_P(IgnoredMessageTest, LeavesHandledAsItCameAndAsksNothing) {
  const auto rx = receiver();
  TestMsg& tx = emitter();
  for (const bool handledBefore : {false, true}) {
    ThreadMessage message{GetParam().message, GetParam().wParam, 77};
    bool handled = handledBefore;
    tx.PAppMessage(message, handled);
    EXPECT_EQ(handled, handledBefore);
  }
  EXPECT_FALSE(tx._Linked);
  EXPECT_EQ(tx._Handle, 0);
  EXPECT_EQ(tx._DestThreadId, 0U);
  EXPECT_EQ(m_hubCalls["ChannelName"], 0);
  EXPECT_TRUE(m_boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Announcements, IgnoredMessageTest, ::testing::ValuesIn(kIgnoredMessages),
                         [](const auto& row) { return std::string(row.param.name); });

// Once linked, a later announcement is left unhandled and changes neither the handle, the thread
// nor the buffer; ChannelName was asked once, for the first link.
TEST_F(GestMsgTest, ASecondAnnouncementOnceLinkedChangesNothing) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  const auto other = receiver(5, kSize, kKind, "VGOther");  // handle 2, announced again
  ASSERT_EQ(other->_Handle, 2);
  bool handled = false;
  ThreadMessage message{kMsgLinkAnnouncement, announcementWParam(other->_Handle, kKind), 4242};
  tx.PAppMessage(message, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(tx._Handle, rx->_Handle);
  EXPECT_EQ(tx._DestThreadId, platform::currentThreadId());
  EXPECT_EQ(tx._Buffer.BuffNumber, 3);
  EXPECT_EQ(m_hubCalls["ChannelName"], 1);
}

// A second FGetItem before the post returns the held item without reserving another, so UsedCount
// stays 1.
TEST_F(GestMsgTest, GettingTwiceWithoutPostingGivesTheSameItemFromOneReservation) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  void* first = tx.FGetItem();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tx.FGetItem(), first);
  EXPECT_EQ(header(rx->_View).UsedCount, 1);
  EXPECT_TRUE(tx._ItemHeld);
  EXPECT_TRUE(tx.FPostItem());
  EXPECT_FALSE(tx._ItemHeld);
  EXPECT_NE(tx.FGetItem(), first) << "a new reservation after the post";
}

// A peer cuts the receiver's object to 16 bytes: within the first page the
// bytes past the cut read 0 (no SIGBUS there). The emitter does not take that
// for a full buffer (a box per record): it drops the link and says so once.
TEST_F(GestMsgTest, ABufferCutShortDropsTheLinkWithOneBoxNotOnePerItem) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  auto* const view = static_cast<std::byte*>(rx->_View);
  // Zeroes every byte of the receiver's buffer after the first 16, as a cut would read.
  std::memset(view + 16, 0, static_cast<std::size_t>(rx->_Buffer.BuffTotal) - 16);

  // One box for the whole cut, and later items are no longer asked of the buffer.
  EXPECT_EQ(tx.FGetItem(), nullptr);
  EXPECT_FALSE(tx._Linked) << "an error reporter asks no more items of it: its records go to the log file";
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{std::string(kMsgLinkFail)}));
}

// A post is refused unless the emitter holds a reservation of its own.
TEST_F(GestMsgTest, PostingWithoutAHeldItemSendsNothingNotEvenAnotherEmittersSlot) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  // Before any reservation.
  EXPECT_FALSE(tx.FPostItem());
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{std::string(kMsgSendRefused)}));

  // Slot 0 posted, freed by the receiver, then reserved by a second emitter.
  ASSERT_NE(tx.FGetItem(), nullptr);
  ASSERT_TRUE(tx.FPostItem());
  // FKillItem frees slot 0 as the receiver does after taking the item.
  ASSERT_EQ(rx->_Buffer.FKillItem(0)->Code, errors::kCodeSuccess);
  TestMsg second;
  second.PInitMsg(0, 0, errors::RouteFile, kRoleEmitter, 100, "U_ERROR");
  // Delivered by hand, so `second` links without the application handler.
  ThreadMessage announcement{kMsgLinkAnnouncement, announcementWParam(rx->_Handle, kKind), platform::currentThreadId()};
  bool handled = false;
  second.PAppMessage(announcement, handled);
  ASSERT_NE(second.FGetItem(), nullptr);
  ASSERT_EQ(second._SlotId, 0);
  const std::size_t noticesBefore = posts(kMsgItemNotice).size();

  // tx no longer holds slot 0, so its post must not mark another emitter's reservation as sent.
  EXPECT_FALSE(tx.FPostItem());
  EXPECT_EQ(header(rx->_View).Slots[0].Sent, 0) << "the second emitter is still filling it";
  EXPECT_EQ(posts(kMsgItemNotice).size(), noticesBefore);
  EXPECT_TRUE(second.FPostItem());
}

// Unlinked, FGetItem hands out the _Scratch block so a caller can still fill an item; each of the
// three calls shows the same box and nothing is posted.
TEST_F(GestMsgTest, AnUnlinkedEmitterHandsOutItsScratchAndPostsNothing) {
  TestMsg& tx = emitter();
  void* scratch = tx.FGetItem();
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(scratch, tx._Scratch);
  std::memset(scratch, 0xFF, kSize);  // _ItemSize bytes are there to fill
  EXPECT_EQ(tx.FGetItem(), scratch);
  EXPECT_FALSE(tx.FPostItem());
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>(3, "Emetteur non link\xE9 !")));
  EXPECT_TRUE(m_queues.posted().empty());
}

TEST_F(GestMsgTest, TheMappingNameIsCutTo255AndAReceiverWhoseNameCannotBeMadeAnnouncesNothing) {
  // 230 characters: made, registered and announced under exactly that name.
  auto fits = std::make_unique<TestMsg>();
  // Prefix then Name: 150 + 80 = 230 characters, which fit.
  fits->Name = std::string(80, 'b');
  fits->PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, 3, std::string(150, 'a'));
  ASSERT_NE(fits->_Handle, 0);
  EXPECT_EQ(m_table.find(fits->_Handle)->name, std::string(150, 'a') + std::string(80, 'b'));
  // Only the next receiver's posts count from here.
  m_queues.clearPosted();

  // 200 + 100 characters: the first 255 are asked for, which no shared-memory
  // name can hold, so nothing is registered or announced.
  TestMsg sut;
  sut.Name = std::string(100, 'b');
  // 200 + 100 = 300 characters are cut to 255, 200 + 55; that name is asked for and fails, leaving
  // no handle, view, registration or announcement.
  sut.PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, 3, std::string(200, 'a'));
  EXPECT_EQ(m_mappings.fake.createdNames().back(), std::string(200, 'a') + std::string(55, 'b'));
  EXPECT_EQ(sut._Handle, 0);
  EXPECT_EQ(sut._View, nullptr);
  EXPECT_EQ(m_table.size(), 1U);
  EXPECT_TRUE(m_queues.posted().empty());
  EXPECT_TRUE(m_boxes.shown().empty());

  // _Name itself holds at most 255 characters.
  TestMsg longName;
  // 300 characters in, 255 kept.
  longName.PInitMsg(0, 0, errors::RouteFile, kRoleEmitter, 1, std::string(300, 'n'));
  EXPECT_EQ(longName._Name, std::string(255, 'n'));
}

// A handle the hub answers, and the wParam its announcement must carry.
struct HandleCase {
  const char* name;
  std::int32_t handle;
  std::uint32_t wParam;
};

// wParam is (handle & 0xFFFF) << 16 | kKind: 65536 leaves 0, 65541 leaves 5, 0x12345678 leaves
// 0x5678 and -1 leaves 0xFFFF.
constexpr HandleCase kHandleCases[] = {
    {"Fits16Bits", 65535, 0xFFFF0002}, {"Just65536", 65536, 0x00000002}, {"Above65536", 65541, 0x00050002},
    {"Large", 0x12345678, 0x56780002}, {"Negative", -1, 0xFFFF0002},
};

class HandleTest : public GestMsgTest, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(HandleTest, OnlyTheLow16BitsOfTheHandleAreAnnounced) {
  // Only OpenChannel gets the row's handle; every other method is answered by the table.
  m_lie = [](std::string_view method, std::span<const AutomationValue>) -> std::optional<AutomationValue> {
    if (method == kOpenChannel) return AutomationValue{GetParam().handle};
    return std::nullopt;
  };
  const auto rx = receiver();
  // The manager keeps the handle whole; only the announcement cuts it.
  EXPECT_EQ(rx->_Handle, GetParam().handle);
  ASSERT_EQ(posts(kMsgLinkAnnouncement).size(), 1U);
  EXPECT_EQ(posts(kMsgLinkAnnouncement)[0].message.wParam, GetParam().wParam);
}

INSTANTIATE_TEST_SUITE_P(Handles, HandleTest, ::testing::ValuesIn(kHandleCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The emitter still links after the mapping is removed, making the object again at the hub's size,
// 3 * 720 + 8819 bytes of zeros; its header lacks kInitMark, so the buffer records kCodeBadCall
// with kSubBadInitMark and gives no item.
TEST_F(GestMsgTest, AVanishedMappingIsMadeAgainZeroFilledAndGivesNoItems) {
  TestMsg& tx = emitter();
  const auto rx = receiver();
  m_mappings.fake.removeObject("RXVGRx");  // as if the receiver had ended
  platform::dispatchPendingMessages();

  EXPECT_TRUE(tx._Linked);
  EXPECT_TRUE(m_mappings.fake.exists("RXVGRx"));
  EXPECT_EQ(m_mappings.fake.objectSize("RXVGRx"), 3U * kSize + 8819U);
  EXPECT_EQ(tx._Buffer.Err.Code, errors::kCodeBadCall);
  EXPECT_EQ(tx._Buffer.Err.SubCode, errors::kSubBadInitMark);
  EXPECT_EQ(tx.FGetItem(), nullptr);
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{std::string(kMsgBufferFull)}));
}

// With both items posted and not taken, the third FGetItem finds no slot, shows one box and holds
// nothing; once the receiver frees slot 1 that slot is reserved.
TEST_F(GestMsgTest, AFullBufferGivesNoItemUntilTheReceiverFreesOne) {
  const auto rx = linked(2);
  TestMsg& tx = *m_emitter;
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(tx.FGetItem(), nullptr);
    ASSERT_TRUE(tx.FPostItem());
  }
  EXPECT_EQ(tx.FGetItem(), nullptr);
  EXPECT_FALSE(tx._ItemHeld);
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{std::string(kMsgBufferFull)}));
  ASSERT_EQ(rx->_Buffer.FKillItem(1)->Code, errors::kCodeSuccess);
  EXPECT_NE(tx.FGetItem(), nullptr);
  EXPECT_EQ(tx._SlotId, 1);
}

// The receiver frees the held slot before the post, so FSendItem refuses with kSubSlotNotInUse;
// the hold is dropped, no notice goes out, and the next FGetItem reserves afresh, UsedCount back
// at 1.
TEST_F(GestMsgTest, ARefusedSendDropsTheHoldAndPostsNoNotice) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  ASSERT_NE(tx.FGetItem(), nullptr);
  ASSERT_EQ(rx->_Buffer.FKillItem(tx._SlotId)->Code, errors::kCodeSuccess);  // the slot is no longer in use

  EXPECT_FALSE(tx.FPostItem());
  EXPECT_FALSE(tx._ItemHeld);
  EXPECT_EQ(tx._Buffer.Err.SubCode, errors::kSubSlotNotInUse);
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{"PB _Buffer.FSendItem ! SOFT PAS TERMINE ! "}));
  EXPECT_TRUE(posts(kMsgItemNotice).empty());
  EXPECT_NE(tx.FGetItem(), nullptr) << "a new reservation";
  EXPECT_EQ(header(rx->_View).UsedCount, 1);
}

// Boxes whose modal loop hands the hook another message while one is open.
class ReenteringBoxes final : public platform::MessageBoxes {
 public:
  // Installed as the process-wide boxes for the object's lifetime.
  ReenteringBoxes() { platform::setMessageBoxes(this); }
  ~ReenteringBoxes() override { platform::setMessageBoxes(nullptr); }
  // Each box records its text, then hands `hook` an unrelated message as a modal loop would; past
  // 10 texts it stops, which ends the recursion of a hook that opens its box again.
  void showPlain(std::string_view text) override {
    texts.emplace_back(text);
    if (texts.size() > 10) return;  // the bound a faulty hook would run into
    ThreadMessage message{0, 0, 0};
    bool handled = false;
    hook->PAppMessage(message, handled);
  }
  // A confirmation always answers Cancel.
  platform::BoxAnswer askConfirm(std::string_view) override { return platform::BoxAnswer::Cancel; }
  void showErrorReport(std::string_view) override {}
  void showFatal(std::string_view) override {}

  TCGestMsg* hook = nullptr;
  std::vector<std::string> texts;
};

class WrongHandlerTest : public GestMsgTest, public ::testing::WithParamInterface<std::uint8_t> {};

// Set up with each role value of the instantiation, the manager refuses announcements: three of
// them, each offered while a box can re-enter the hook, give exactly one box, and none is marked
// handled or links.
TEST_P(WrongHandlerTest, WarnsOnceAndNeverReentersItsOwnBox) {
  TestMsg sut;
  sut.PInitMsg(0, 0, errors::RouteFile, GetParam(), 3, "NOTEMIT");
  // Drops the posts of this set-up.
  m_queues.clearPosted();
  ReenteringBoxes boxes;
  boxes.hook = &sut;
  for (int i = 0; i < 3; ++i) {
    ThreadMessage announcement{kMsgLinkAnnouncement, announcementWParam(1, kKind), 5};
    bool handled = false;
    sut.PAppMessage(announcement, handled);
    EXPECT_FALSE(handled);
  }
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Mauvais handler cet objet est recepteur !"}));
  EXPECT_FALSE(sut._Linked);
}

INSTANTIATE_TEST_SUITE_P(Roles, WrongHandlerTest, ::testing::Values(std::uint8_t{1}, std::uint8_t{7}));

// The first receiver announced while the hub was there; with the hub gone the emitter takes the
// announcement but cannot look the handle up.
TEST_F(GestMsgTest, WithoutAServerAReceiverAnnouncesNothingAndAnEmitterMakesNoLink) {
  TestMsg& tx = emitter();
  const auto rx = receiver();  // announced while the server was there
  VGChannelHub.reset();
  platform::dispatchPendingMessages();
  EXPECT_FALSE(tx._Linked);
  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_TRUE(m_dispatched[0].handled) << "the announcement was taken";

  m_queues.clearPosted();
  // Without a hub the receiver gets no handle and keeps no mapping, so only the first receiver's
  // handle is held.
  const auto lonely = receiver();
  EXPECT_EQ(lonely->_Handle, 0);
  EXPECT_EQ(lonely->_View, nullptr);
  EXPECT_TRUE(m_queues.posted().empty());
  EXPECT_TRUE(m_boxes.shown().empty());
  EXPECT_EQ(m_mappings.handles, 1) << "only the first receiver's mapping is held";
}

// OpenChannel either throws or answers a string where a number is due; both leave the receiver
// unregistered and silent.
TEST_F(GestMsgTest, AServerThatFailsOrAnswersAStringForAHandleMakesNoAnnouncement) {
  for (const bool throws : {true, false}) {
    m_lie = [throws](std::string_view, std::span<const AutomationValue>) -> std::optional<platform::AutomationResult> {
      if (throws) throw std::runtime_error("the server is gone");
      return AutomationValue{std::string("7")};
    };
    const auto rx = receiver();
    EXPECT_EQ(rx->_Handle, 0);
    EXPECT_EQ(rx->_View, nullptr);
  }
  EXPECT_TRUE(m_queues.posted().empty());
  EXPECT_TRUE(m_boxes.shown().empty());
}

// The quiet period's clock, moved by hand.
std::chrono::steady_clock::time_point g_now{std::chrono::hours(1)};
// The clock the quiet period reads, moved by hand through g_now.
std::chrono::steady_clock::time_point handClock() noexcept { return g_now; }

// How the hub's ChannelName fails, and how many of five announcements within 10 s lead to a call.
struct QuietPeriodCase {
  const char* name;
  bool timesOut;  // the server's failure is a call that found no answer in time
  int asksWithin10s;
};

// A timeout starts a quiet period in which announcements are left unhandled; an immediate error
// does not, so each of the five is asked.
constexpr QuietPeriodCase kQuietPeriodCases[] = {
    {"AServerThatDoesNotAnswerInTimeIsAskedOncePer10s", true, 1},
    {"AServerThatRefusesAtOnceIsAskedAtEachAnnouncement", false, 5},
};

class QuietPeriodTest : public GestMsgTest, public ::testing::WithParamInterface<QuietPeriodCase> {
 protected:
  // Installs the hand clock; the destructor clears it.
  QuietPeriodTest() { setQuietPeriodClock(&handClock); }
  ~QuietPeriodTest() override { setQuietPeriodClock(nullptr); }
};

TEST_P(QuietPeriodTest, AnUnlinkedEmitterLeavesAnnouncementsAloneOnlyAfterATimeout) {
  const QuietPeriodCase& row = GetParam();
  const auto rx = receiver();
  platform::dispatchPendingMessages();  // its announcement at set-up, before there is an emitter
  m_dispatched.clear();
  // Made after that dispatch, so the emitter sees only the announcements below.
  TestMsg& tx = emitter();
  // Only ChannelName fails, with ETIMEDOUT or EIO; other methods go to the table.
  m_lie = [&row](std::string_view method,
                 std::span<const AutomationValue>) -> std::optional<platform::AutomationResult> {
    if (method != kChannelName) return std::nullopt;
    return platform::AutomationResult(platform::SysError{row.timesOut ? ETIMEDOUT : EIO, "ChannelName: failed"});
  };
  const auto announce = [&] {
    // _PPostLink posts the receiver's announcement again, and the dispatch hands it to the
    // emitter.
    rx->_PPostLink(rx->_Handle);
    platform::dispatchPendingMessages();
  };
  // Five announcements within 9.6 s.
  for (int i = 0; i < 5; ++i) {
    // The announcements fall at 0, 2.4, 4.8, 7.2 and 9.6 s after the first.
    announce();
    g_now += std::chrono::milliseconds(2400);
  }
  EXPECT_EQ(m_hubCalls["ChannelName"], row.asksWithin10s);
  ASSERT_EQ(m_dispatched.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    // An announcement counts as handled exactly when it led to a ChannelName call.
    EXPECT_EQ(m_dispatched[i].handled, i < static_cast<std::size_t>(row.asksWithin10s)) << i;
  }
  EXPECT_FALSE(tx._Linked);

  // The server answers again; ten seconds after the timeout the emitter asks, and links.
  m_lie = nullptr;
  // The clock now stands at 12.4 s after the first announcement, so the next one is asked and
  // links.
  g_now += std::chrono::milliseconds(400);
  announce();
  EXPECT_TRUE(tx._Linked);
  EXPECT_TRUE(m_boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, QuietPeriodTest, ::testing::ValuesIn(kQuietPeriodCases),
                         [](const ::testing::TestParamInfo<QuietPeriodCase>& row) {
                           return std::string(row.param.name);
                         });

// A full table: the receiver is refused and keeps the refusal's error name.
TEST_F(GestMsgTest, AReceiverKeepsTheNameOfTheServersRefusal) {
  for (std::size_t i = 0; i < messaging::ChannelTable::kMaxChannels; ++i) {
    ASSERT_NE(m_table.open("filler" + std::to_string(i), 64), 0);
  }
  const auto refused = receiver();
  EXPECT_EQ(refused->_Handle, 0);
  EXPECT_EQ(refused->serverRefusal(), messaging::kErrorTableFull);
  EXPECT_TRUE(m_queues.posted().empty());

  // The fillers were opened with no peer, so forgetting the empty peer removes them all.
  m_table.forgetPeer("");
  const auto registered = receiver(3, kSize, kKind, "VGOther");
  EXPECT_NE(registered->_Handle, 0);
  EXPECT_EQ(registered->serverRefusal(), "");
}

// A lying mapping server, as the emitter meets it.
enum class Outcome { NoLink, LinkFails, LinkedWithoutItems };

// A hub as an emitter meets it; each given answer replaces the table's for one method.
struct LyingServerCase {
  const char* name;
  std::optional<AutomationValue> channelName;  // nullopt: the true one
  std::optional<AutomationValue> channelSize;  // nullopt: the true one
  bool fails;                                  // the calls raise the automation error
  Outcome outcome;
  std::optional<AutomationValue> channelProcess = std::nullopt;  // nullopt: the true one
};

// The receiver's true channel size, 3 * 720 + 8819 = 11019 bytes.
const std::int32_t kTrueSize = 3 * kSize + 8819;

// A wrong type, an error or another registrant ends the attempt quietly; an empty name, a size of
// 0 or less, or a size one byte past the object fails the link with a box; a size too small for
// the header, or a name with no mapping, links but yields no item.
const LyingServerCase kLyingServers[] = {
    {"Error", std::nullopt, std::nullopt, true, Outcome::NoLink},
    {"NameIsANumber", AutomationValue{5}, std::nullopt, false, Outcome::NoLink},
    {"SizeIsAText", std::nullopt, AutomationValue{std::string("14819")}, false, Outcome::NoLink},
    {"EmptyName", AutomationValue{std::string()}, std::nullopt, false, Outcome::LinkFails},
    {"SizeZero", std::nullopt, AutomationValue{0}, false, Outcome::LinkFails},
    {"SizeNegative", std::nullopt, AutomationValue{-5}, false, Outcome::LinkFails},
    {"NoMappingNegativeSize", AutomationValue{std::string("NOBODY")}, AutomationValue{-5}, false, Outcome::LinkFails},
    // The object holds the library's tail past the buffer: one byte past both.
    {"MappingSmallerThanSaid", std::nullopt, AutomationValue{static_cast<std::int32_t>(objectSize(kTrueSize)) + 1},
     false, Outcome::LinkFails},
    {"SizeBelowTheHeadersTotal", std::nullopt, AutomationValue{kTrueSize - 1}, false, Outcome::LinkedWithoutItems},
    {"SizeBelowAHeader", std::nullopt, AutomationValue{100}, false, Outcome::LinkedWithoutItems},
    {"NameOfNoMapping", AutomationValue{std::string("NOBODY")}, std::nullopt, false, Outcome::LinkedWithoutItems},
    // The handle registered by a process other than the announcer (pid 1 is
    // never this test), or a registrant that is no number: nothing is mapped.
    {"RegisteredByAnother", std::nullopt, std::nullopt, false, Outcome::NoLink, AutomationValue{1}},
    {"RegistrantIsAText", std::nullopt, std::nullopt, false, Outcome::NoLink, AutomationValue{std::string("1")}},
};

class LyingServerTest : public GestMsgTest, public ::testing::WithParamInterface<LyingServerCase> {};

// The receiver registers and announces before m_lie is set, so the lies reach only the emitter's
// lookups at the dispatch.
TEST_P(LyingServerTest, IsRefusedWithoutAWriteOutsideTheView) {
  const LyingServerCase& lie = GetParam();
  TestMsg& tx = emitter();
  const auto rx = receiver();
  m_lie = [&lie](std::string_view method,
                 std::span<const AutomationValue>) -> std::optional<platform::AutomationResult> {
    if (method == kOpenChannel) return std::nullopt;
    if (lie.fails) {
      // The error answer carries the UnknownHandle name, as a refusing hub's does.
      return platform::AutomationResult(platform::SysError{EIO, std::string(kErrorUnknownHandle) + ": no"},
                                        std::string(kErrorUnknownHandle));
    }
    // nullopt lets the table answer.
    if (method == kChannelProcess) return lie.channelProcess;
    return method == kChannelName ? lie.channelName : lie.channelSize;
  };
  platform::dispatchPendingMessages();

  ASSERT_EQ(m_dispatched.size(), 1U);
  EXPECT_TRUE(m_dispatched[0].handled);
  switch (lie.outcome) {
    case Outcome::NoLink:
      EXPECT_FALSE(tx._Linked);
      EXPECT_EQ(m_mappings.views, 1) << "nothing of the announced handle is mapped: only the receiver's view";
      EXPECT_TRUE(m_boxes.shown().empty());
      break;
    case Outcome::LinkFails:
      EXPECT_FALSE(tx._Linked);
      EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{" Link Fail !!! "}));
      EXPECT_EQ(m_mappings.views, 1) << "only the receiver's view (buffer and tail) is held";
      EXPECT_FALSE(m_mappings.fake.exists("NOBODY")) << "nothing made of a size that is no size";
      break;
    case Outcome::LinkedWithoutItems:
      EXPECT_TRUE(tx._Linked);
      EXPECT_NE(tx._Buffer.Err.Code, errors::kCodeSuccess);
      EXPECT_EQ(tx.FGetItem(), nullptr);
      EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{std::string(kMsgBufferFull)}));
      break;
  }
  // In every outcome nothing was reserved in the receiver's buffer and no notice was posted.
  EXPECT_EQ(header(rx->_View).UsedCount, 0);
  EXPECT_TRUE(posts(kMsgItemNotice).empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, LyingServerTest, ::testing::ValuesIn(kLyingServers),
                         [](const auto& row) { return std::string(row.param.name); });

// The receiver's 100-byte items cannot hold the emitter's 720, so the link succeeds with no error
// but FGetItem refuses before reserving anything.
TEST_F(GestMsgTest, AReceiversSmallerItemsAreNeverHandedOut) {
  TestMsg& tx = emitter(kSize);
  const auto rx = receiver(3, 100);  // items of 100 bytes where the emitter fills 720
  platform::dispatchPendingMessages();
  ASSERT_TRUE(tx._Linked);
  EXPECT_EQ(tx._Buffer.Err.Code, errors::kCodeSuccess);
  EXPECT_EQ(tx.FGetItem(), nullptr);
  EXPECT_EQ(header(rx->_View).UsedCount, 0) << "nothing reserved";
  EXPECT_EQ(m_boxes.texts(), (std::vector<std::string>{std::string(kMsgBufferFull)}));
}

TEST_F(GestMsgTest, AHeaderRewrittenByThePeerAfterTheLinkNeverYieldsAnItemPastTheView) {
  const auto rx = linked(3);
  TestMsg& tx = *m_emitter;
  TGlobalMem& mem = header(rx->_View);
  // After the link the peer rewrites ItemNumber, ScanNumber, ItemSize and every slot's Item; each
  // item handed out must still lie between the header's end and the view's 11019 bytes, and only
  // the link's 3 items are given.
  mem.ItemNumber = 1100;
  mem.ScanNumber = 1100;
  mem.ItemSize = 65535;
  for (buffer::TBuffSlot& slot : mem.Slots) slot.Item = 1;

  const auto* begin = static_cast<const std::byte*>(rx->_View);
  const std::byte* end = begin + kTrueSize;
  int given = 0;
  while (void* item = tx.FGetItem()) {
    const auto* at = static_cast<const std::byte*>(item);
    EXPECT_GE(at, begin + buffer::kHeaderSize);
    EXPECT_LE(at + kSize, end);
    std::memset(item, 0x5A, kSize);
    ASSERT_TRUE(tx.FPostItem());
    // Stops the loop if items kept coming.
    ASSERT_LT(++given, 1100);
  }
  EXPECT_EQ(given, 3);
}

TEST_F(GestMsgTest, AnyAnnouncementOfTheKindIsSafe) {
  const auto rx = receiver();
  TestMsg& tx = emitter();
  // A fixed seed repeats the same handles and threads on every run.
  std::mt19937 random(20240611);
  for (int i = 0; i < 300; ++i) {
    // Mostly handles the server does not know, now and then the real one.
    const bool real = i % 50 == 49;
    const std::uint32_t handle = real ? static_cast<std::uint32_t>(rx->_Handle) : random() & 0xFFFFu;
    const std::uint32_t thread = real ? kNoQueueThread : static_cast<std::uint32_t>(random());
    ThreadMessage message{kMsgLinkAnnouncement, (handle << 16) | kKind, thread};
    bool handled = false;
    tx.PAppMessage(message, handled);
    // Each announcement is either taken or has just made the link.
    EXPECT_TRUE(handled || tx._Linked);
    if (tx._Linked) break;
  }
  ASSERT_TRUE(tx._Linked);
  EXPECT_EQ(tx._Handle, rx->_Handle);
  // Its notices go to the thread named, which has no queue: nobody will take
  // the item, so its slot is freed again and the post answers false.
  ASSERT_NE(tx.FGetItem(), nullptr);
  EXPECT_FALSE(tx.FPostItem());
  EXPECT_FALSE(tx._ItemHeld);
  // The freed slot brings UsedCount back to 0.
  EXPECT_EQ(header(rx->_View).UsedCount, 0);
  EXPECT_EQ(header(rx->_View).Slots[0].Used, 0);
  EXPECT_TRUE(m_boxes.shown().empty());
}

// Queues of a receiver that ends just as a notice is posted: it takes the
// item still marked sent, then its queue is gone and the post fails.
class EndingReceiverQueues final : public platform::MessageQueues {
 public:
  // Holds the receiver's buffer so a post can take the item as the receiver would.
  explicit EndingReceiverQueues(buffer::TOBuffer& receiverBuffer) : m_buffer(receiverBuffer) {}
  platform::Result<void> post(platform::ThreadId, const ThreadMessage& message) override {
    // A notice takes the slot it names while it is still marked sent; the post then fails with
    // ENOENT.
    if (message.message == kMsgItemNotice) took = m_buffer.takeSent(static_cast<buffer::UWord>(message.wParam));
    return platform::SysError::fromErrno(ENOENT);
  }
  // The other members stand for a queue that does not exist.
  platform::Result<void> openQueue() override { return platform::SysError::fromErrno(ENOENT); }
  [[nodiscard]] int queueFd() const override { return -1; }
  [[nodiscard]] platform::ThreadId queueThreadId() const override { return 0; }
  std::optional<ThreadMessage> take() override { return std::nullopt; }
  void closeQueue() override {}
  bool took = false;

 private:
  buffer::TOBuffer& m_buffer;
};

// The receiver took the item before the notice failed, so the post reports delivery and the slot
// stays used rather than being freed under the receiver.
TEST_F(GestMsgTest, AnItemTheReceiverTookBeforeTheNoticeFailedIsDeliveredNotFreed) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  ASSERT_NE(tx.FGetItem(), nullptr);
  EndingReceiverQueues ending(rx->_Buffer);
  // Swapped in only for the post, then the fixture's queues return.
  platform::setMessageQueues(&ending);
  const bool posted = tx.FPostItem();
  platform::setMessageQueues(&m_queues);

  ASSERT_TRUE(ending.took);
  EXPECT_TRUE(posted) << "the receiver has the record: it must not be written again";
  EXPECT_EQ(header(rx->_View).Slots[0].Used, 1) << "not freed under the receiver";
  EXPECT_EQ(header(rx->_View).UsedCount, 1);
  EXPECT_TRUE(m_boxes.shown().empty());
}

// Queues of a receiver whose object another program cuts (its slot table
// reads 0, as a cut to 16 bytes leaves it) just as the notice is posted, and
// whose queue is gone: nobody took the item and nobody ever will.
class CutReceiverQueues final : public platform::MessageQueues {
 public:
  // Keeps the receiver's view so the notice can zero its header.
  explicit CutReceiverQueues(void* view) : m_view(static_cast<std::byte*>(view)) {}
  platform::Result<void> post(platform::ThreadId, const ThreadMessage& message) override {
    // Zeroes the header from byte 16 up to kHeaderSize, leaving its first 16 bytes, and the post
    // fails.
    if (message.message == kMsgItemNotice) std::memset(m_view + 16, 0, buffer::kHeaderSize - 16);
    return platform::SysError::fromErrno(ENOENT);
  }
  platform::Result<void> openQueue() override { return platform::SysError::fromErrno(ENOENT); }
  [[nodiscard]] int queueFd() const override { return -1; }
  [[nodiscard]] platform::ThreadId queueThreadId() const override { return 0; }
  std::optional<ThreadMessage> take() override { return std::nullopt; }
  void closeQueue() override {}

 private:
  std::byte* m_view;
};

// A link again, to an object a same-user peer made 16 bytes long with the
// first fields of a header that matches the link before: its header is
// refused, and the emitter, which keeps copies and so watches the layout,
// never reads the slot table past the view's end (under ASan the old code
// read past it).
TEST_F(GestMsgTest, ALinkToAnObjectSmallerThanAHeaderIsDroppedWithoutReadingPastIt) {
  TestMsg& tx = emitter();
  tx.setUntakenSink([](std::span<const std::byte>) noexcept {});
  const auto rx = receiver(3);
  platform::dispatchPendingMessages();
  ASSERT_TRUE(tx._Linked);
  ASSERT_EQ(tx._Buffer.BuffNumber, 3);

  // Made straight on the fake, so the counted handles and views leave it out; the test unmaps and
  // closes it itself.
  const platform::Result<platform::MappingHandle> small = m_mappings.fake.createFileMapping("RXSMALL", 16);
  ASSERT_TRUE(small.ok());
  const platform::Result<platform::MappingView> smallView = m_mappings.fake.mapViewOfFile(*small, 16);
  ASSERT_TRUE(smallView.ok());
  auto* bytes = smallView->data;
  // The header's first fields match the link before: kInitMark and 3 items of 720 bytes.
  bytes[offsetof(TGlobalMem, InitMark)] = static_cast<std::byte>(buffer::kInitMark);
  const std::uint16_t items = 3;
  const std::uint16_t size = kSize;
  std::memcpy(bytes + offsetof(TGlobalMem, ItemNumber), &items, sizeof items);
  std::memcpy(bytes + offsetof(TGlobalMem, ItemSize), &size, sizeof size);
  // The hub now names the 16-byte object, with size 16.
  m_lie = [](std::string_view method, std::span<const AutomationValue>) -> std::optional<platform::AutomationResult> {
    if (method == kChannelName) return AutomationValue{std::string("RXSMALL")};
    if (method == kChannelSize) return AutomationValue{std::int32_t{16}};
    return std::nullopt;
  };
  // Cleared so the emitter takes the receiver's first announcement again and links anew.
  tx._Linked = false;
  ThreadMessage announcement = posts(kMsgLinkAnnouncement).front().message;
  bool handled = false;
  tx.PAppMessage(announcement, handled);
  ASSERT_TRUE(tx._Linked) << "linked to the small object";
  // The first FGetItem finds the layout cannot hold its header, returns nothing and drops the
  // link.
  EXPECT_EQ(tx.FGetItem(), nullptr);
  EXPECT_FALSE(tx._Linked) << "a layout that cannot hold its header drops the link";
  (void)m_mappings.fake.unmapViewOfFile(smallView->data);
  (void)m_mappings.fake.closeHandle(*small);
}

TEST_F(GestMsgTest, AnItemLostWithACutObjectWhoseNoticeFailedIsNotReportedDelivered) {
  const auto rx = linked();
  TestMsg& tx = *m_emitter;
  ASSERT_NE(tx.FGetItem(), nullptr);
  CutReceiverQueues cut(rx->_View);
  platform::setMessageQueues(&cut);
  const bool posted = tx.FPostItem();
  platform::setMessageQueues(&m_queues);

  // After the cut and the failed notice the post reports failure and the link is dropped.
  EXPECT_FALSE(posted) << "the item is in no receiver's hands: the record must go to the log file";
  EXPECT_FALSE(tx._Linked) << "the cut is found: the following records go to the log file";
}

// A process id that ran and has ended (reaped).
pid_t endedProcess() {
  // The child exits at once and is waited for, so the returned pid belonged to a process that has
  // ended and been reaped.
  tavelo::testing::ForkedChild child([] { return 0; });
  child.waitForExit(std::chrono::seconds(10));
  return child.pid();
}

// Who the holder entry of a reserved slot names, and how the entry stands.
enum class Holder { Ended, Zombie, ReusedPid, Live };
// How the holder entry is spoiled: BadCheck flips a bit of its check, EarlierReservation records a
// slot word that differs from the slot's.
enum class Entry { Whole, BadCheck, EarlierReservation };
struct HolderCase {
  const char* name;
  Holder holder;
  Entry entry;
  bool reclaimed;
};
// A slot comes back only for a whole entry whose holder has ended, is a zombie, or has this pid
// with another start time; a live holder or a spoiled entry keeps it.
constexpr HolderCase kHolderCases[] = {
    {"EndedHolder", Holder::Ended, Entry::Whole, true},
    {"ZombieHolder", Holder::Zombie, Entry::Whole, true},
    {"PidNowAnotherProcesss", Holder::ReusedPid, Entry::Whole, true},
    {"LiveHolder", Holder::Live, Entry::Whole, false},
    {"EndedHolderBadCheck", Holder::Ended, Entry::BadCheck, false},
    {"EndedHolderOfAnEarlierReservation", Holder::Ended, Entry::EarlierReservation, false},
};

class HolderEntries : public GestMsgTest, public ::testing::WithParamInterface<HolderCase> {};

// Writes slot's holder entry as an emitter would, then spoils it as asked.
void writeHolder(TBufferTail& tail, const std::byte* view, std::size_t slot, pid_t pid, std::uint64_t start,
                 Entry entry) {
  std::uint32_t word = 0;
  // The slot's 32-bit word lies at offset 20 + 8 * slot of the view.
  std::memcpy(&word, view + 20 + 8 * slot, sizeof word);  // Used, Sent, generation
  // Flipping bit 16 changes the word, so the entry no longer matches the slot's current
  // reservation.
  if (entry == Entry::EarlierReservation) word ^= 0x00010000;
  // The check binds slot, pid, start time and slot word together, so changing any of them spoils
  // it.
  std::uint32_t check = holderCheck(slot, static_cast<std::uint32_t>(pid), start, word);
  if (entry == Entry::BadCheck) check ^= 1;
  TSlotHolder& holder = tail.Holders[slot];
  holder.StartTime = start;
  holder.SlotWord = word;
  // The pid in the low 32 bits, the check in the high 32.
  holder.PidAndCheck = static_cast<std::uint32_t>(pid) | (static_cast<std::uint64_t>(check) << 32);
}

TEST_P(HolderEntries, ASlotComesBackOnlyWhenItsHolderIsProvablyGone) {
  const HolderCase& c = GetParam();
  const auto rx = linked(2);
  TestMsg& tx = *m_emitter;
  ASSERT_NE(tx.FGetItem(), nullptr);  // slot 0, held by this live process
  TBufferTail* const tail = rx->bufferObject().tail();
  ASSERT_NE(tail, nullptr);
  void* lost = nullptr;
  // The receiver's buffer reserves slot 1 directly; the holder entry written below decides whether
  // it comes back.
  ASSERT_EQ(rx->_Buffer.FReserveItem(lost), 1);
  pid_t pid = ::getpid();
  // This process's own start time, the base each case changes.
  std::uint64_t start = *processStartTime(pid);
  pid_t zombie = 0;
  if (c.holder == Holder::Ended) {
    pid = endedProcess();
  } else if (c.holder == Holder::ReusedPid) {
    start += 1;  // this pid, but a process that started at another time
  } else if (c.holder == Holder::Zombie) {
    // The child exits at once; waitid with WNOWAIT sees the exit without reaping it, so the pid
    // stays a zombie, and the loop waits up to 500 × 10 ms = 5 s.
    zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    start = *processStartTime(zombie);
    siginfo_t info{};
    for (int i = 0; i < 500 && info.si_pid != zombie; ++i) {
      ::usleep(10'000);
      ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT | WNOHANG);
    }
    pid = zombie;  // ended, not yet reaped
  }
  writeHolder(*tail, static_cast<const std::byte*>(rx->_View), 1, pid, start, c.entry);

  const std::size_t freed = rx->reclaimAbandonedSlots();
  // Reaped only after the reclaim has looked at it.
  if (zombie != 0) ::waitpid(zombie, nullptr, 0);

  EXPECT_EQ(freed, c.reclaimed ? 1U : 0U);
  EXPECT_EQ(header(rx->_View).Slots[1].Used, c.reclaimed ? 0 : 1);
  EXPECT_EQ(header(rx->_View).Slots[0].Used, 1) << "the live emitter's own slot stays";
  EXPECT_EQ(rx->reclaimAbandonedSlots(), 0U) << "reclaimed at most once";
}

std::string holderCaseName(const ::testing::TestParamInfo<HolderCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Holders, HolderEntries, ::testing::ValuesIn(kHolderCases), holderCaseName);

// The emitter's reservation writes its holder entry; the post clears it, and with both slots then
// in use the next FGetItem reclaims slot 1 from its ended holder and reserves it.
TEST_F(GestMsgTest, AnEmitterThatFindsNoItemTakesAnEndedHoldersSlotItself) {
  const auto rx = linked(2);
  TestMsg& tx = *m_emitter;
  ASSERT_NE(tx.FGetItem(), nullptr);
  EXPECT_EQ(tx._SlotId, 0);
  TBufferTail* const tail = rx->bufferObject().tail();
  ASSERT_NE(tail, nullptr);
  EXPECT_NE(tail->Holders[0].PidAndCheck, 0U) << "the emitter notes itself";
  EXPECT_EQ(rx->reclaimAbandonedSlots(), 0U) << "a live holder's slot stays";

  // Full: slot 0 sent and not yet taken, slot 1 an ended emitter's.
  void* lost = nullptr;
  ASSERT_EQ(rx->_Buffer.FReserveItem(lost), 1);
  const pid_t ended = endedProcess();
  // An ended pid with start time 12345.
  writeHolder(*tail, static_cast<const std::byte*>(rx->_View), 1, ended, 12345, Entry::Whole);
  EXPECT_TRUE(tx.FPostItem());
  EXPECT_EQ(tail->Holders[0].PidAndCheck, 0U) << "no holder on a sent slot";
  EXPECT_NE(tx.FGetItem(), nullptr);
  EXPECT_EQ(tx._SlotId, 1);
  EXPECT_TRUE(m_boxes.shown().empty());
}

TEST_F(GestMsgTest, DestroyedManagersReleaseTheirViewsAndMappings) {
  {
    // Both managers are destroyed inside the block: the emitter by the reset, the receiver at the
    // block's end.
    const auto rx = linked();
    ASSERT_NE(m_emitter->FGetItem(), nullptr);
    EXPECT_EQ(m_mappings.views, 3) << "the receiver's object, the emitter's buffer and its view of the tail";
    EXPECT_EQ(m_mappings.handles, 2) << "the emitter's handle of the tail's view is closed once mapped";
    m_emitter.reset();
  }
  EXPECT_EQ(m_mappings.views, 0);
  EXPECT_EQ(m_mappings.handles, 0);
}

}  // namespace
}  // namespace tavelo::messaging
