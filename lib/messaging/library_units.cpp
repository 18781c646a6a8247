#include "lib/messaging/library_units.h"

#include <array>

#include "lib/buffer/u_buffer.h"
#include "lib/messaging/task_list_unit.h"
#include "lib/messaging/u_error.h"
#include "lib/messaging/u_msg.h"
#include "lib/text/char_tables.h"
#include "lib/text/slot_table.h"

namespace tavelo::lib {
namespace {

void nothing() {}

// Only U_msg's and the automation support's shutdown steps do any work.
constexpr std::array<UnitSteps, 7> kUnits = {{
    {"CharTables", &text::CharTablesInitialization, &nothing},
    {"SlotTable", &text::SlotTableInitialization, &nothing},
    {"U_BUFFER", &buffer::BufferUnitInitialization, &nothing},
    {"U_taskl", &messaging::TaskListUnitInitialization, &nothing},
    {"Automation", &messaging::AutomationInitialization, &messaging::AutomationFinalization},
    {"U_msg", &messaging::MsgUnitInitialization, &messaging::MsgUnitFinalization},
    {"U_Error", &messaging::ErrorUnitInitialization, &nothing},
}};

}  // namespace

std::span<const UnitSteps> LibraryUnits() { return kUnits; }

void startLibrary() {
  for (const UnitSteps& unit : kUnits) unit.initialization();
}

void stopLibrary() {
  for (auto it = kUnits.rbegin(); it != kUnits.rend(); ++it) it->finalization();
}

}  // namespace tavelo::lib
