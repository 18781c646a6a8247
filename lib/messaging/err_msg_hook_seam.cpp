#include "lib/messaging/err_msg_hook_seam.h"

namespace tavelo::messaging {
namespace {

// Constant-initialized, so a setter installed at any point finds it ready;
// the library's start-up and the task lists run on one thread.
constinit ErrMsgHookSetter g_setter = nullptr;

}  // namespace

ErrMsgHookSetter errMsgHookSetter() noexcept { return g_setter; }

void setErrMsgHookSetter(ErrMsgHookSetter setter) noexcept { g_setter = setter; }

void requestErrMsgHook() noexcept {
  if (g_setter != nullptr) g_setter();
}

}  // namespace tavelo::messaging
