#include "app/entry/unit_sequence.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/number/exceptions.h"
#include "lib/buffer/u_buffer.h"
#include "lib/errors/error_messenger_seam_internal.h"
#include "lib/messaging/u_error_internal.h"
#include "lib/messaging/u_msg.h"
#include "lib/text/char_tables.h"
#include "lib/text/slot_table.h"
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"
#include "platform/process_snapshot_fake.h"
#include "platform/process_snapshot_internal.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::entry {
namespace {

// The steps of three units write into one journal; the second can be told to fail.
std::vector<std::string> g_journal;
bool g_failB = false;

void initA() { g_journal.push_back("init A"); }
void initB() {
  g_journal.push_back("init B");
  if (g_failB) throw EConvertError::invalidFloat("abc");
}
void initC() { g_journal.push_back("init C"); }
void finA() { g_journal.push_back("fin A"); }
void finB() { g_journal.push_back("fin B"); }
void finC() {
  g_journal.push_back("fin C");
  throw std::runtime_error("a finalization that fails");
}

class UnitSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal.clear();
    g_failB = false;
  }
  UnitSequence sut{{{"A", &initA, &finA}, {"B", &initB, &finB}, {"C", &initC, &finC}}};
};

TEST_F(UnitSequenceTest, StartsInOrderAndStopsInReverse) {
  sut.initialize();
  EXPECT_EQ(sut.started(), 3U);
  sut.finalize();  // C's failing finalization does not stop B's and A's
  EXPECT_EQ(g_journal, (std::vector<std::string>{"init A", "init B", "init C", "fin C", "fin B", "fin A"}));
  EXPECT_EQ(sut.started(), 0U);
  sut.finalize();
  EXPECT_EQ(g_journal.size(), 6U) << "nothing is finalized twice";
}

TEST_F(UnitSequenceTest, FailingStepFinalizesOnlyTheUnitsStartedAndRethrows) {
  g_failB = true;
  EXPECT_THROW(
      {
        try {
          sut.initialize();
        } catch (const EConvertError& error) {
          EXPECT_EQ(error.message(), "'abc' is not a valid floating point value");
          throw;
        }
      },
      EConvertError);
  EXPECT_EQ(g_journal, (std::vector<std::string>{"init A", "init B", "fin A"}));
  EXPECT_EQ(sut.started(), 0U);
}

TEST(ProgramUnitsTest, LibraryUnitsComeFirstThenGlobaleThenMain) {
  const std::vector<UnitSteps> units = ProgramUnits();
  const std::span<const UnitSteps> library = lib::LibraryUnits();
  ASSERT_EQ(units.size(), library.size() + 2);
  for (std::size_t i = 0; i < library.size(); ++i) EXPECT_EQ(units[i].name, library[i].name);
  EXPECT_EQ(units[library.size()].name, "Globale");
  EXPECT_EQ(units.back().name, "Main");
  for (const UnitSteps& unit : units) {
    EXPECT_NE(unit.initialization, nullptr) << unit.name;
    EXPECT_NE(unit.finalization, nullptr) << unit.name;
  }
}

// The library's steps in their fixed order: the character tables first, then
// the slot table, the buffer unit's record, the task list, the automation
// support, the message manager and the error messenger. Each does its work
// once, whatever the number of runs; none takes a snapshot or shows a box.
// The mapping server is a fake: the test never reaches a session bus.
TEST(LibraryUnitsTest, RunInTheirOrderAndDoTheirWorkOnce) {
  platform::FakeAutomation automation;
  automation.registerObject("KorvaneHub", [](std::string_view, std::span<const platform::AutomationValue>) {
    return platform::AutomationValue{0};
  });
  platform::FakeProcessSnapshots snapshots;
  platform::setProcessSnapshots(&snapshots);
  struct Uninstall {
    ~Uninstall() { platform::setProcessSnapshots(nullptr); }
  } const uninstall;
  const testing::RecordingMessageBoxes boxes;
  messaging::VGErrMsgHook = true;
  const std::span<const UnitSteps> library = lib::LibraryUnits();
  std::vector<std::string_view> names;
  for (const UnitSteps& unit : library) names.push_back(unit.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"CharTables", "SlotTable", "U_BUFFER", "U_taskl", "Automation",
                                                  "U_msg", "U_Error"}));
  for (text::TSlotRecord& record : text::SlotTable) record = {{9, 9}, 9, 9};

  for (const UnitSteps& unit : library) unit.initialization();

  EXPECT_EQ(text::PlainMap[92], 32);
  EXPECT_EQ(text::EscapeMap[233].view(), "\\'e9");
  for (const text::TSlotRecord& record : text::SlotTable) {
    EXPECT_EQ(record.Lead[0], 0);
    EXPECT_EQ(record.Lead[1], 9);
    EXPECT_EQ(record.Flag, 0);
    EXPECT_EQ(record.Value, 0);
  }
  const errors::TError& unitRecord = buffer::VGBufferUnitErr;
  EXPECT_EQ(unitRecord.Active, 1);
  EXPECT_EQ(unitRecord.Route, errors::RouteFile);
  EXPECT_EQ(unitRecord.Code, 1);
  EXPECT_EQ(unitRecord.UnitName.view(), "U_BUFFER");
  EXPECT_EQ(automation.starts(), 1);
  EXPECT_NE(messaging::VGMsgTask, nullptr);
  EXPECT_EQ(messaging::VGChannelHub, nullptr) << "asked for at its first need";
  EXPECT_NE(messaging::FChannelHub(), nullptr);
  // The error messenger: an unlinked emitter of 100 records, behind FErrLeave.
  const messaging::TCErrorMsg* const messenger = messaging::VGErrMsg;
  ASSERT_NE(messenger, nullptr);
  EXPECT_EQ(messenger->_Role, messaging::kRoleEmitter);
  EXPECT_FALSE(messenger->_Linked);
  EXPECT_EQ(messenger->_ItemSize, 720);
  EXPECT_EQ(messenger->_Kind, 2);
  EXPECT_EQ(messenger->_NbItem, 100);
  EXPECT_EQ(messenger->_Name, "U_ERROR");
  EXPECT_EQ(messenger->_Buffer.Err.Active, errors::ErrMsgActive);
  EXPECT_FALSE(messaging::VGErrMsgHook);
  EXPECT_EQ(errors::errorMessenger(), &messaging::errMsgReporter());
  EXPECT_EQ(snapshots.snapshotsTaken(), 0);
  EXPECT_TRUE(boxes.shown().empty());

  // A second run finds every guard taken.
  buffer::VGBufferUnitErr.Code = 8;
  text::SlotTable[0].Flag = 9;
  for (const UnitSteps& unit : library) unit.initialization();
  EXPECT_EQ(buffer::VGBufferUnitErr.Code, 8);
  EXPECT_EQ(text::SlotTable[0].Flag, 9);
  EXPECT_EQ(messaging::VGErrMsg, messenger);
  EXPECT_EQ(automation.starts(), 1);

  // Shutdown in reverse: the mapping server's object released, then the
  // automation support stopped; the messenger stays.
  for (auto it = library.rbegin(); it != library.rend(); ++it) it->finalization();
  EXPECT_EQ(messaging::VGChannelHub, nullptr);
  EXPECT_EQ(automation.stops(), 1);
  EXPECT_EQ(messaging::VGErrMsg, messenger);
  errors::setErrorMessenger(nullptr);
}

}  // namespace
}  // namespace tavelo::entry
