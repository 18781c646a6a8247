#pragma once
// The record of unit U_taskl, which every task list's record is initialized
// from (TCTaskList::FInit). Apart from task_list_unit.h, which owns the unit's
// start-up and the global list VGTask, so that the task list does not include
// the unit built on it.
//
//   PErrInit(&VGTaskUnitErr, "", kTaskListUnitName);  // UnitName "U_TaskL"
//   list.FInit(1, 0, RouteFile);                      // list._Err.UnitName "U_TaskL"

#include <string_view>

#include <tavelo/errors/error_record.h>

namespace tavelo::messaging {

inline constexpr std::string_view kTaskListUnitName = "U_TaskL";

// Defined with the unit's start-up, in task_list_unit.cpp.
extern errors::TError VGTaskUnitErr;

}  // namespace tavelo::messaging
