// Unit U_msg and the automation support's steps: which executable asks for the
// mapping server, failures swallowed, the steps run once each and in their
// place among the library's units.

#include "lib/messaging/u_msg.h"

#include <gtest/gtest.h>

#include <string>

#include <tavelo/messaging/library_units.h>
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"
#include "platform/executable_name.h"
#include "platform/process_snapshot_fake.h"
#include "platform/process_snapshot_internal.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::messaging {
namespace {

using platform::AutomationValue;

class UMsgTest : public ::testing::Test {
 protected:
  UMsgTest() {
    // Installing the fake snapshot source before anything runs lets the unit test later count
    // snapshots taken through it, expecting none.
    platform::setProcessSnapshots(&m_snapshots);
    // Every call on the hub's ProgID answers the integer 1, so a value of 1 from an invoke shows
    // the object came from this registration.
    m_automation.registerObject(std::string(kChannelHubProgId),
                                [](std::string_view, std::span<const AutomationValue>) { return AutomationValue{1}; });
  }
  ~UMsgTest() override {
    // PCreateChannelHub and FChannelHub leave their object in this global, so it is dropped here
    // to keep one test's hub out of the next.
    VGChannelHub.reset();
    platform::setProcessSnapshots(nullptr);
  }

  errors::testing::ScopedTempDir m_dir;
  platform::FakeAutomation m_automation;
  platform::FakeProcessSnapshots m_snapshots;
  testing::RecordingMessageBoxes m_boxes;
};

struct HubCase {
  const char* name;
  const char* exeFileName;
  bool serverThere;
  bool created;
};

// The name comparison is case-sensitive: only the exact upper-case server executable skips
// creation, while "korvane.exe" and "Korvane.EXE" create the object like any other program.
constexpr HubCase kHubCases[] = {
    {"TheServerItself", "KORVANE.EXE", true, false},
    {"LowerCase", "korvane.exe", true, true},
    {"MixedCase", "Korvane.EXE", true, true},
    {"AnyProgram", "tavelo", true, true},
    {"NoServer", "tavelo", false, false},
};

class HubTest : public UMsgTest, public ::testing::WithParamInterface<HubCase> {};

TEST_P(HubTest, TheServerObjectIsCreatedByEveryProgramButTheServer) {
  // With the ProgID gone, creation fails; the expectations then ask for no object and no message
  // box, so the failure is swallowed.
  if (!GetParam().serverThere) m_automation.unregisterObject(kChannelHubProgId);
  PCreateChannelHub(GetParam().exeFileName);
  EXPECT_EQ(VGChannelHub != nullptr, GetParam().created);
  EXPECT_TRUE(m_boxes.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(Executables, HubTest, ::testing::ValuesIn(kHubCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The steps run behind once-only guards, so they are driven here only, in
// their order among the library's units.
TEST_F(UMsgTest, TheUnitStepsRunOnceInTheirPlaceAndTakeNoSnapshot) {
  // The lazy creation checked below depends on the running executable, as the HubTest cases show,
  // so the test refuses to run as the server.
  ASSERT_NE(platform::runningExecutableName(), kChannelHubExeName);
  const auto units = lib::LibraryUnits();
  auto step = [&](std::string_view name) -> const lib::UnitSteps& {
    for (const lib::UnitSteps& unit : units) {
      if (unit.name == name) return unit;
    }
    throw std::logic_error("no unit " + std::string(name));
  };
  const lib::UnitSteps& automationUnit = step("Automation");
  const lib::UnitSteps& msgUnit = step("U_msg");
  // Comparing addresses checks that U_msg is the element right after Automation in the same
  // contiguous sequence of units.
  EXPECT_EQ(&msgUnit, &automationUnit + 1) << "U_msg follows the automation support";

  // Each initialization runs twice; one automation start and a single initialized task list show
  // that the once-only guards hold.
  for (int run = 0; run < 2; ++run) {
    automationUnit.initialization();
    msgUnit.initialization();
  }
  EXPECT_EQ(m_automation.starts(), 1);
  ASSERT_NE(VGMsgTask, nullptr);
  EXPECT_TRUE(VGMsgTask->_Initialized);
  EXPECT_EQ(VGMsgTask->_Err.Active, 1);
  EXPECT_EQ(VGMsgTask->_Err.Trace, 0);
  EXPECT_EQ(VGMsgTask->_Err.Route, errors::RouteFile);
  EXPECT_EQ(m_snapshots.snapshotsTaken(), 0);
  EXPECT_EQ(VGChannelHub, nullptr) << "the server is asked for at its first need only";
  // The first call creates the hub and stores it in VGChannelHub; the second call returns that
  // same pointer.
  ASSERT_NE(FChannelHub(), nullptr);
  EXPECT_EQ(FChannelHub(), VGChannelHub.get());
  EXPECT_EQ(VGChannelHub->invoke("ChannelSize", {}).value(), AutomationValue{1});
  // Kept so the check after finalization can compare the global with the object that
  // initialization made.
  TCTaskList* const created = VGMsgTask;

  // Finalization goes in reverse order of initialization and runs twice; automation stops once and
  // the hub is released.
  for (int run = 0; run < 2; ++run) {
    msgUnit.finalization();
    automationUnit.finalization();
  }
  EXPECT_EQ(VGChannelHub, nullptr);
  EXPECT_EQ(VGMsgTask, created) << "the task list is never freed";
  EXPECT_EQ(m_automation.stops(), 1);
  EXPECT_TRUE(m_boxes.shown().empty());
}

}  // namespace
}  // namespace tavelo::messaging
