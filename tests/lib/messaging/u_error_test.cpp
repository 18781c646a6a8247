// Unit U_Error in one process, over the fakes: the messenger's item and kind,
// the hook switch, and the road of a report through FErrLeave: to a linked
// error receiver whole, or to the log file (not linked, Route 1, no free
// item, a notice that cannot be posted), never lost and never both.

#include "lib/messaging/u_error_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include "lib/errors/error_messenger_seam_internal.h"
#include "lib/errors/log_file.h"
#include "tests/lib/messaging/in_process_link.h"

namespace tavelo::messaging {
namespace {

using errors::testing::Bytes;
using platform::ThreadMessage;

constexpr std::uint32_t kOtherMessage = 1200;

class UErrorTest : public ::testing::Test {
 protected:
  UErrorTest() {
    m_messenger.PInitMsg(errors::ErrMsgActive, errors::ErrMsgTrace, errors::RouteFile, kRoleEmitter, kErrMsgItems,
                         kErrorUnitName);
    VGErrMsg = &m_messenger;
    errors::setErrorMessenger(&errMsgReporter());
  }
  ~UErrorTest() override {
    errors::setErrorMessenger(nullptr);
    VGErrMsg = nullptr;
    VGErrMsgHook = false;
  }

  // A receiver of kind 2 with `items` items, announced to this process.
  std::unique_ptr<TCErrorMsg> receiver(std::uint16_t items = 3) {
    auto rx = std::make_unique<TCErrorMsg>(nullptr);
    rx->Name = "VGErrSrv";
    rx->PInitMsg(0, 0, errors::RouteFile, kRoleReceiver, items, "RX");
    return rx;
  }

  // A receiver, and the messenger linked to it through its hook.
  std::unique_ptr<TCErrorMsg> linkedReceiver(std::uint16_t items = 3) {
    VGErrMsgHook = true;
    PSetErrMsgHook();
    auto rx = receiver(items);
    platform::dispatchPendingMessages();
    EXPECT_TRUE(m_messenger._Linked);
    return rx;
  }

  // A traced failure on a record with the given route; returns the bytes reported.
  Bytes fail(std::uint8_t route, std::uint16_t subCode = 7) {
    std::memset(static_cast<void*>(&m_rec), 0x5A, sizeof m_rec);
    errors::PErrInit(&m_rec, "note", "U_TEST");
    m_rec.Route = route;
    const std::uint8_t saved = errors::FErrEnter(&m_rec, "Outer");
    errors::FErrEnter(&m_rec, "Inner");
    errors::TError reported = m_rec;
    reported.Code = errors::kCodeResource;
    reported.SubCode = subCode;
    reported.Msg.assign("lost \xE9");
    errors::FErrLeave(saved, &m_rec, errors::kCodeResource, subCode, "lost \xE9");
    return errors::testing::bytesOf(reported);
  }

  // The records in this program's log file, 720 bytes each.
  Bytes logBytes() const {
    return errors::testing::readFileBytes(errors::logFileName(m_rec).c_str()).value_or(Bytes{});
  }

  testing::InProcessLink m_link;
  TCErrorMsg m_messenger{nullptr};
  errors::TError m_rec{};
};

TEST_F(UErrorTest, TheMessengerIsAnUnlinkedEmitterOfOneRecordOfKindTwo) {
  EXPECT_EQ(m_messenger._ItemSize, 720);
  EXPECT_EQ(m_messenger._Kind, 2);
  EXPECT_EQ(m_messenger._Role, kRoleEmitter);
  EXPECT_FALSE(m_messenger._Linked);
  EXPECT_EQ(m_messenger._Buffer.Err.Active, 0) << "its buffer's own failures are never reported";
  EXPECT_TRUE(m_link.queues.posted().empty()) << "an emitter announces nothing";
  EXPECT_TRUE(m_link.mappings.createdNames().empty());
  EXPECT_TRUE(m_link.boxes.shown().empty());
}

struct HookCase {
  const char* name;
  bool hookSwitch;
  bool messengerExists;
  bool installed;
};

constexpr HookCase kHookCases[] = {
    {"SwitchOff", false, true, false},
    {"SwitchOn", true, true, true},
    {"SwitchOnBeforeTheMessengerExists", true, false, false},
};

class HookTest : public UErrorTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(HookTest, ChainsToTheHandlerBeforeOnlyWhileTheSwitchIsOn) {
  int previousCalls = 0;
  platform::setApplicationMessageHandler([&](ThreadMessage&, bool&) { ++previousCalls; });
  VGErrMsgHook = GetParam().hookSwitch;
  if (!GetParam().messengerExists) VGErrMsg = nullptr;

  PSetErrMsgHook();
  PSetErrMsgHook();            // a second Route-0 set-up: still one hook
  const auto rx = receiver();  // announces to this process
  ASSERT_TRUE(platform::postThreadMessage(platform::currentThreadId(), kOtherMessage, 0, 0));
  platform::dispatchPendingMessages();

  EXPECT_EQ(m_messenger._Linked, GetParam().installed);
  // The messenger takes the announcement of its kind; the other message goes
  // on to the handler before it, once.
  EXPECT_EQ(previousCalls, GetParam().installed ? 1 : 2);
  EXPECT_TRUE(m_link.boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Switch, HookTest, ::testing::ValuesIn(kHookCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UErrorTest, ALinkedReportArrivesWholeAtTheReceiverAndNotInTheFile) {
  const auto rx = linkedReceiver();
  const Bytes reported = fail(0, 41);

  const auto notices = m_link.posts(kMsgItemNotice);
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices[0].message, (ThreadMessage{kMsgItemNotice, 0, kErrMsgKind}));
  const std::span<std::byte> item = rx->_Buffer.itemAt(0);
  ASSERT_EQ(item.size(), 720U);
  EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(item.data()),
                  reinterpret_cast<const std::uint8_t*>(item.data()) + item.size()),
            reported);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data()) + offsetof(errors::TError, Path) + 1, 12),
            "\\Outer\\Inner")
      << "the full call path";
  EXPECT_EQ(m_rec.Path.view(), "") << "cut back after the report";
  EXPECT_TRUE(logBytes().empty());
  EXPECT_TRUE(m_link.boxes.shown().empty());
}

// Each way a report does not reach the receiver: the record is in the log
// file once, and no item stays taken for it.
enum class Obstacle { NotLinked, RouteFile, BufferFull, ReceiverGone };

struct FallbackCase {
  const char* name;
  Obstacle obstacle;
  std::vector<std::string> boxes;
};

const FallbackCase kFallbackCases[] = {
    {"NotLinked", Obstacle::NotLinked, {}},
    {"RouteOne", Obstacle::RouteFile, {}},
    {"NoFreeItem", Obstacle::BufferFull, {std::string(kMsgBufferFull)}},
    {"NoticeNotPosted", Obstacle::ReceiverGone, {}},
};

class FallbackTest : public UErrorTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, TheRecordGoesToTheLogFileInstead) {
  std::unique_ptr<TCErrorMsg> rx;
  if (GetParam().obstacle != Obstacle::NotLinked) rx = linkedReceiver(1);
  std::size_t usedBefore = 0;
  if (GetParam().obstacle == Obstacle::BufferFull) {
    fail(0);  // takes the one item, which nobody frees
    usedBefore = 1;
  }
  if (GetParam().obstacle == Obstacle::ReceiverGone) m_link.queues.closeQueue();
  const std::size_t noticesBefore = m_link.posts(kMsgItemNotice).size();

  const Bytes reported = fail(GetParam().obstacle == Obstacle::RouteFile ? errors::RouteFile : 0);

  EXPECT_EQ(logBytes(), reported);
  EXPECT_EQ(m_link.posts(kMsgItemNotice).size(), noticesBefore);
  EXPECT_EQ(m_link.boxes.texts(), GetParam().boxes);
  if (rx) {
    const auto& header = *rx->_Buffer._PtGlobalMem;
    EXPECT_EQ(header.UsedCount, usedBefore) << "no item stays taken for a record in the file";
  }
}

INSTANTIATE_TEST_SUITE_P(Obstacles, FallbackTest, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo::messaging
