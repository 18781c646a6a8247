#include <tavelo/messaging/u_error.h>

#include <cstddef>
#include <new>
#include <span>

#include <tavelo/errors/error_record.h>
#include <tavelo/platform/thread_messages.h>
#include "lib/messaging/err_msg_hook_seam.h"

namespace tavelo::messaging {

static_assert(kErrItemSize == errors::kErrorRecordSize, "an item holds exactly one record");

TCErrorMsg* VGErrMsg = nullptr;
bool VGErrMsgHook = false;

TCErrorMsg::TCErrorMsg(Component* AOwner) noexcept : TCGestMsg(AOwner) {}

std::uint16_t TCErrorMsg::FItemSize() { return kErrItemSize; }

std::uint8_t TCErrorMsg::FMsgKind() { return kErrMsgKind; }

void* TCErrorMsg::FGetErrItem() noexcept { return FGetItem(); }

namespace {

// The messenger's hook, in front of the handler that was in force before it:
// what the messenger leaves unhandled goes on to that one.
struct ErrMsgHook {
  TCErrorMsg* messenger;
  platform::MessageHandler before;

  void operator()(platform::ThreadMessage& Msg, bool& Handled) const {
    messenger->PAppMessage(Msg, Handled);
    if (!Handled && before) before(Msg, Handled);
  }
};

}  // namespace

void PSetErrMsgHook() noexcept {
  if (!VGErrMsgHook) return;
  TCErrorMsg* const messenger = VGErrMsg;
  if (messenger == nullptr) return;  // U_Error has not started: nothing to install
  try {
    const platform::MessageHandler& current = platform::applicationMessageHandler();
    // Asked again (every Route-0 set-up asks): the hook in force stays, so
    // that the messenger never sees a message twice.
    const ErrMsgHook* const installed = current.target<ErrMsgHook>();
    if (installed != nullptr && installed->messenger == messenger) return;
    platform::setApplicationMessageHandler(ErrMsgHook{messenger, current});
  } catch (...) {
    // No memory for the handler: the one before stays, and the messenger never links.
  }
}

namespace {

class ErrMsgReporter final : public errors::ErrorMessenger {
 public:
  [[nodiscard]] bool linked() const override { return VGErrMsg != nullptr && VGErrMsg->_Linked; }

  std::span<std::byte> getErrItem() override {
    // Asked only when linked, so that FGetItem's "not linked" box (and its
    // scratch block) never come up on the way to the log file.
    if (!linked()) return {};
    void* const item = VGErrMsg->FGetErrItem();
    if (item == nullptr) return {};
    // A non-nil item holds at least _ItemSize bytes, 720 here.
    return {static_cast<std::byte*>(item), errors::kErrorRecordSize};
  }

  bool postItem() override { return VGErrMsg != nullptr && VGErrMsg->FPostItem(); }
};

}  // namespace

errors::ErrorMessenger& errMsgReporter() noexcept {
  static ErrMsgReporter reporter;
  return reporter;
}

void ErrorUnitInitialization() {
  static int initCount = 0;  // the unit's guard
  if (initCount++ != 0) return;
  VGErrMsgHook = false;
  // The task lists below ask for the hook through the seam.
  setErrMsgHookSetter(&PSetErrMsgHook);
  VGErrMsg = new (std::nothrow) TCErrorMsg(nullptr);
  if (VGErrMsg == nullptr) return;  // no messenger: every report goes to the log file
  // An emitter: a scratch item and a buffer without memory until a link; nothing announced.
  VGErrMsg->PInitMsg(errors::ErrMsgActive, errors::ErrMsgTrace, errors::RouteFile, kRoleEmitter, kErrMsgItems,
                     kErrorUnitName);
  errors::setErrorMessenger(&errMsgReporter());
}

}  // namespace tavelo::messaging
