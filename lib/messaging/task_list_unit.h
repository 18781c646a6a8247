#pragma once
// Unit U_taskl: its unit record, the global task list VGTask and the unit's
// start-up.
//
//   u_taskl::FInit(1, 0, RouteFile)  -> &VGTaskUnitErr, Code 0, UnitName "U_TaskL";
//                                       VGTask created and set up with 1, 0, 1
//   u_taskl::FInit(1, 0, RouteFile)  -> the unit record set up again, VGTask kept

#include <cstdint>

#include <tavelo/errors/error_record.h>
#include <tavelo/messaging/task_list.h>
#include "lib/messaging/task_list_unit_record.h"

namespace tavelo::messaging {

// The unit record every task list's record is initialized from, VGTaskUnitErr,
// and the unit's name: task_list_unit_record.h.
// The global task list: nullptr until the unit's start-up creates it; never freed.
extern TCTaskList* VGTask;

namespace u_taskl {

// The unit's start-up function: sets the unit record up (PErrInit, then the
// three arguments), creates VGTask and calls its FInit with the same arguments
// when VGTask is nullptr. Returns the unit record: Code 0, or 8/2
// "VGTask := TCTaskList.Create" when VGTask could not be created.
errors::TPError FInit(std::uint8_t Active, std::uint8_t Trace, std::uint8_t Route) noexcept;

}  // namespace u_taskl

// The unit's start-up step, once per process: VGTask := nullptr, then
// u_taskl::FInit(1, 0, RouteFile). No snapshot is taken.
void TaskListUnitInitialization();

}  // namespace tavelo::messaging
