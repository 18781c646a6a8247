/*
 * Holds the unit record VGTaskUnitErr and the global list VGTask: FInit resets the record from its
 * arguments, then creates VGTask once and sets it up with the same arguments, and
 * TaskListUnitInitialization runs FInit once per process.
 */
#include "lib/messaging/task_list_unit.h"

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include "lib/messaging/err_msg_hook_seam.h"

namespace tavelo::messaging {

errors::TError VGTaskUnitErr{};
TCTaskList* VGTask = nullptr;

namespace u_taskl {

errors::TPError FInit(std::uint8_t Active, std::uint8_t Trace, std::uint8_t Route) noexcept {
  errors::PErrInit(&VGTaskUnitErr, "", kTaskListUnitName);
  VGTaskUnitErr.Active = Active;
  VGTaskUnitErr.Trace = Trace;
  VGTaskUnitErr.Route = Route;
  if (Route == 0) requestErrMsgHook();
  const std::uint8_t saved = errors::FErrEnter(&VGTaskUnitErr, "FInit");
  // A later FInit keeps the existing list and does not set it up again.
  if (VGTask == nullptr) {
    try {
      VGTask = new TCTaskList();
    } catch (...) {
      return errors::FErrLeave(saved, &VGTaskUnitErr, errors::kCodeResource, errors::kSubMissing,
                               errors::kMsgVGTaskCreate);
    }
    // Runs after the unit record is set up, because the list's own record is initialized from
    // VGTaskUnitErr.
    VGTask->FInit(Active, Trace, Route);  // reports its own outcome on its own record
  }
  return errors::FErrLeave(saved, &VGTaskUnitErr, errors::kCodeSuccess, errors::kSubSuccess, "");
}

}  // namespace u_taskl

void TaskListUnitInitialization() {
  static int initCount = 0;  // the unit's guard
  // Only the first call gets past here: it sees 0, and a second call sees 1 and returns.
  if (initCount++ != 0) return;
  VGTask = nullptr;
  u_taskl::FInit(1, 0, errors::RouteFile);
}

}  // namespace tavelo::messaging
