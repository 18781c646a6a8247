// The library's real start-up and shutdown steps, observed: runs every unit's
// initialization in the library's order, then the finalizations in reverse,
// and after each step prints which units' work is done, one letter each:
//
//   C character tables   S slot table cleared   B U_BUFFER's unit record
//   T VGTask             A automation started    M VGMsgTask
//   H VGChannelHub       E VGErrMsg
//
//   init U_taskl: CSBT----
//
// After the start-up, the first need of the mapping server (FChannelHub):
//
//   first need: CSBTAMHE
//
// The automation support is the real one (the session bus, if any), watched:
// each call prints a line as it happens ("automation start", "automation
// createObject KorvaneHub: object" or ": refused", "automation stop").
// Then the messenger's set-up, the snapshots taken and the boxes shown
// (counted, never shown). Started under another file name (a copy), it shows
// what the start-up does for that executable name. Exit status 0.

#include <cstdio>
#include <memory>
#include <string>

#include <tavelo/messaging/library_units.h>
#include "lib/buffer/u_buffer.h"
#include "lib/errors/error_messenger_seam_internal.h"
#include "lib/messaging/task_list_unit.h"
#include "lib/messaging/u_error_internal.h"
#include "lib/messaging/u_msg.h"
#include "lib/text/char_tables.h"
#include "lib/text/slot_table.h"
#include "platform/automation_internal.h"
#include "platform/process_snapshot_internal.h"
#include "tests/lib/messaging/link_peers.h"

namespace {

using namespace tavelo;

// The real automation, with every call printed.
class WatchedAutomation final : public platform::Automation {
 public:
  WatchedAutomation() { platform::setAutomation(this); }
  ~WatchedAutomation() override { platform::setAutomation(nullptr); }
  WatchedAutomation(const WatchedAutomation&) = delete;
  WatchedAutomation& operator=(const WatchedAutomation&) = delete;

  platform::Result<std::unique_ptr<platform::AutomationObject>> createObject(std::string_view progId) override {
    auto object = m_bus.createObject(progId);
    std::printf("automation createObject %.*s: %s\n", static_cast<int>(progId.size()), progId.data(),
                object ? "object" : "refused");
    return object;
  }
  void start() override {
    std::printf("automation start\n");
    started = true;
    m_bus.start();
  }
  void stop() override {
    std::printf("automation stop\n");
    started = false;
    m_bus.stop();
  }

  bool started = false;

 private:
  platform::BusAutomation m_bus;
};

// The real process snapshots, counted.
class CountedSnapshots final : public platform::ProcessSnapshots {
 public:
  CountedSnapshots() : m_real(platform::processSnapshots()) { platform::setProcessSnapshots(this); }
  ~CountedSnapshots() override { platform::setProcessSnapshots(nullptr); }
  CountedSnapshots(const CountedSnapshots&) = delete;
  CountedSnapshots& operator=(const CountedSnapshots&) = delete;

  platform::Result<std::vector<platform::OfferedProcess>> take() override {
    ++taken;
    return m_real.take();
  }

  int taken = 0;

 private:
  platform::ProcessSnapshots& m_real;
};

std::string state(const WatchedAutomation& automation) {
  std::string letters;
  letters += text::PlainMap[92] == 32 ? 'C' : '-';
  letters += text::SlotTable[4].Flag == 0 ? 'S' : '-';
  letters += buffer::VGBufferUnitErr.UnitName.view() == "U_BUFFER" ? 'B' : '-';
  letters += messaging::VGTask != nullptr ? 'T' : '-';
  letters += automation.started ? 'A' : '-';
  letters += messaging::VGMsgTask != nullptr ? 'M' : '-';
  letters += messaging::VGChannelHub ? 'H' : '-';
  letters += messaging::VGErrMsg != nullptr && messaging::VGErrMsg->_ItemSize != 0 ? 'E' : '-';  // set up
  return letters;
}

}  // namespace

int main() {
  WatchedAutomation automation;
  CountedSnapshots snapshots;
  messaging::testing::CountingBoxes boxes;
  for (text::TSlotRecord& record : text::SlotTable) record.Flag = 9;  // the step clears it
  messaging::VGErrMsgHook = true;                                     // the step sets it false

  const auto units = lib::LibraryUnits();
  for (const lib::UnitSteps& unit : units) {
    unit.initialization();
    std::printf("init %.*s: %s\n", static_cast<int>(unit.name.size()), unit.name.data(), state(automation).c_str());
  }
  messaging::FChannelHub();  // the first call that needs the mapping server
  std::printf("first need: %s\n", state(automation).c_str());
  if (const messaging::TCErrorMsg* m = messaging::VGErrMsg) {
    std::printf("messenger role=%d linked=%d item=%d kind=%d items=%d name=%s hook=%d seam=%d\n", m->_Role, m->_Linked,
                m->_ItemSize, m->_Kind, m->_NbItem, m->_Name.c_str(), messaging::VGErrMsgHook,
                errors::errorMessenger() == &messaging::errMsgReporter());
  }
  std::printf("snapshots=%d boxes=%d\n", snapshots.taken, boxes.total());
  for (auto it = units.rbegin(); it != units.rend(); ++it) {
    it->finalization();
    std::printf("fin %.*s: %s\n", static_cast<int>(it->name.size()), it->name.data(), state(automation).c_str());
  }
  return 0;
}
