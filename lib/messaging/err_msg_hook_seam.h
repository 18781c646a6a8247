#pragma once
// The seam through which a task list set up with Route 0 asks for the error
// messenger's hook (PSetErrMsgHook of unit U_Error).
//
// The task list sits below the message managers: a manager finds its peers
// through the task list, and the error messenger is a manager. So the task
// list does not name U_Error; it calls whatever setter is installed here.
// U_Error's start-up installs PSetErrMsgHook; before it, a Route-0 set-up asks
// for nothing (there is no messenger yet to hook). A test installs its own
// setter and puts back the one before:
//
//   const ErrMsgHookSetter before = errMsgHookSetter();
//   setErrMsgHookSetter(&countRequest);
//   TCTaskList().FInit(1, 0, 0);          // countRequest called once
//   TCTaskList().FInit(1, 0, RouteFile);  // not called: only Route 0 asks
//   setErrMsgHookSetter(before);
//
// Internal to the library: not installed with the public headers.

namespace tavelo::messaging {

using ErrMsgHookSetter = void (*)() noexcept;

// The setter in force, or nullptr while none is installed.
ErrMsgHookSetter errMsgHookSetter() noexcept;
// Installs the setter; nullptr removes it.
void setErrMsgHookSetter(ErrMsgHookSetter setter) noexcept;
// Calls the setter in force; none installed: nothing.
void requestErrMsgHook() noexcept;

}  // namespace tavelo::messaging
