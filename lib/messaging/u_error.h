#pragma once
// Unit U_Error: the switch that allows the error messenger's message hook.
//
//   VGErrMsgHook == false at load
//   PSetErrMsgHook();   // returns at once while VGErrMsgHook is false

namespace tavelo::messaging {

// PSetErrMsgHook installs the error messenger's hook only while this is true.
extern bool VGErrMsgHook;

// Called by the task lists' set-up when they are given Route 0.
void PSetErrMsgHook() noexcept;

}  // namespace tavelo::messaging
