#include <tavelo/messaging/library_units.h>

#include <array>

#include "lib/buffer/u_buffer.h"
#include "lib/messaging/task_list_unit.h"
#include "lib/messaging/u_error_internal.h"
#include "lib/messaging/u_msg.h"
#include "lib/text/char_tables.h"
#include "lib/text/slot_table.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::lib {
namespace {

void nothing() {}

// Only U_msg's, U_Error's and the automation support's shutdown steps do any work.
constexpr std::array<UnitSteps, 7> kUnits = {{
    {"CharTables", &text::CharTablesInitialization, &nothing},
    {"SlotTable", &text::SlotTableInitialization, &nothing},
    {"U_BUFFER", &buffer::BufferUnitInitialization, &nothing},
    {"U_taskl", &messaging::TaskListUnitInitialization, &nothing},
    {"Automation", &messaging::AutomationInitialization, &messaging::AutomationFinalization},
    {"U_msg", &messaging::MsgUnitInitialization, &messaging::MsgUnitFinalization},
    {"U_Error", &messaging::ErrorUnitInitialization, &messaging::ErrorUnitFinalization},
}};

}  // namespace

std::span<const UnitSteps> LibraryUnits() { return kUnits; }

namespace {

bool g_started = false;  // between startLibrary and stopLibrary; one thread starts and stops

}  // namespace

void startLibrary() {
  if (g_started) return;
  g_started = true;
  // After a stop, the steps whose shutdown undid something run again; the
  // others keep what their first run made.
  for (const UnitSteps& unit : kUnits) unit.initialization();
}

void stopLibrary() {
  if (!g_started) return;
  g_started = false;
  for (auto it = kUnits.rbegin(); it != kUnits.rend(); ++it) it->finalization();
  // The queues' descriptors were opened on the library's behalf (announcements,
  // item notices, its message loop): none outlives it.
  try {
    platform::closeThreadMessages();
  } catch (...) {
    // Closing cannot fail in a way that would leave more open; nothing to say at shutdown.
  }
}

}  // namespace tavelo::lib
