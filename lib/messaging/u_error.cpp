#include "lib/messaging/u_error.h"

namespace tavelo::messaging {

bool VGErrMsgHook = false;

void PSetErrMsgHook() noexcept {
  if (!VGErrMsgHook) return;
  // Installing the error messenger's message hook belongs here; the messenger does not exist yet.
}

}  // namespace tavelo::messaging
