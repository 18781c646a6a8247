#pragma once
// Unit U_Error: the error messenger TCErrorMsg, its one process-wide instance
// VGErrMsg, the switch VGErrMsgHook and PSetErrMsgHook, which installs the
// messenger's hook.
//
// The messenger is a message manager (TCGestMsg) whose items are exactly one
// 720-byte error record and whose kind is 2. The unit's start-up makes it an
// unlinked emitter and puts it behind FErrLeave (errors::setErrorMessenger,
// through errMsgReporter()): a report whose Route is not RouteFile goes to the
// messenger once it is linked, and to the log file otherwise.
//
//   ErrorUnitInitialization();   // VGErrMsgHook false; VGErrMsg created and set up
//                                // with ErrMsgActive, ErrMsgTrace, RouteFile, role 0,
//                                // 100 items, "U_ERROR": _ItemSize 720, _Kind 2,
//                                // not linked, nothing announced, nothing shown;
//                                // PSetErrMsgHook installed for the task lists
//   PSetErrMsgHook();            // VGErrMsgHook false: nothing at all
//   VGErrMsgHook = true;
//   PSetErrMsgHook();            // the application's message handler is now
//                                // VGErrMsg->PAppMessage, followed by the handler
//                                // before it for every message it leaves unhandled
//   PSetErrMsgHook();            // already installed: nothing changes
//   // ... an error server (a receiver of kind 2) announces: VGErrMsg->_Linked
//   VGErrMsg->FGetErrItem();     // a free 720-byte item of the server's buffer
//
// Nothing here throws.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <cstdint>

#include <tavelo/errors/error_messenger_seam.h>
#include <tavelo/messaging/gest_msg.h>

TAVELO_API_BEGIN
namespace tavelo::messaging {

inline constexpr std::uint16_t kErrItemSize = 720;  // one TError
inline constexpr std::uint8_t kErrMsgKind = 2;
inline constexpr std::uint16_t kErrMsgItems = 100;
inline constexpr std::string_view kErrorUnitName = "U_ERROR";

class TCErrorMsg : public TCGestMsg {
 public:
  // An emitter whose records are kept until taken: a record the error server
  // did not take before its buffer was cut goes to the log file
  // (FErrToFile), once the server says so (gest_msg.h, setUntakenSink).
  explicit TCErrorMsg(Component* AOwner) noexcept;

  std::uint16_t FItemSize() override;  // 720
  std::uint8_t FMsgKind() override;    // 2

  // FGetItem: a free item of the error server's buffer (at least 720 bytes),
  // the held one while one is held, or nullptr (box " plus de place dans le
  // buffer !!! "). Not linked: the scratch block (box "Emetteur non link\xE9 !").
  void* FGetErrItem() noexcept;
};

// The error messenger: one object from the moment the library is loaded,
// never freed; U_Error's start-up sets it up (an unlinked emitter). Used
// before startLibrary() it answers as an unlinked messenger and is not
// linked by anything: the first FGetErrItem says once on standard error that
// the library was not started, sets it up and gives its scratch block (with
// the box "Emetteur non link\xE9 !"), FPostItem answers false; reports
// through FErrLeave go to the log file meanwhile.
//   lib::startLibrary() not called:
//   VGErrMsg->_Linked         // false
//   VGErrMsg->FGetErrItem()   // the 720-byte scratch block, never nullptr but
//                             // for want of memory
//   VGErrMsg->FPostItem()     // false
extern TCErrorMsg* VGErrMsg;
// PSetErrMsgHook installs the messenger's hook only while this is true. False
// at load, set false again by U_Error's start-up.
extern bool VGErrMsgHook;

// While VGErrMsgHook is true and VGErrMsg exists and is set up: makes VGErrMsg's PAppMessage
// the application's message handler, chained to the handler before it (which
// gets every message the messenger leaves unhandled: all but the error
// server's announcements); when that hook is already in force, nothing.
// Otherwise nothing. The task lists' set-up given Route 0 calls it through
// err_msg_hook_seam.h, where the unit's start-up installs it.
void PSetErrMsgHook() noexcept;

// VGErrMsg as FErrLeave sees it (errors::ErrorMessenger):
//   linked()     VGErrMsg exists and is linked (_Linked read, no box)
//   getErrItem() FGetErrItem's item as 720 bytes, or empty (not linked, or no item)
//   postItem()   FPostItem
errors::ErrorMessenger& errMsgReporter() noexcept;

}  // namespace tavelo::messaging
TAVELO_API_END
