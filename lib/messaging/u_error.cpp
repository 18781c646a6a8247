#include "lib/messaging/u_error_internal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <string_view>

#include <tavelo/errors/error_record.h>
#include "lib/errors/log_file.h"
#include "lib/messaging/err_msg_hook_seam.h"
#include "platform/sys_io_internal.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::messaging {

static_assert(kErrItemSize == errors::kErrorRecordSize, "an item holds exactly one record");

namespace {

// A record the error server did not take before its buffer was cut: to this
// program's log file, as if it had never been linked.
void writeUntakenToLog(std::span<const std::byte> item) noexcept {
  errors::TError rec;
  std::memcpy(static_cast<void*>(&rec), item.data(), std::min(item.size(), sizeof rec));
  errors::FErrToFile(&rec);
}

}  // namespace

TCErrorMsg::TCErrorMsg(Component* AOwner) noexcept : TCGestMsg(AOwner) { setUntakenSink(&writeUntakenToLog); }

namespace {

// The process's one messenger, built when the library is loaded and never
// destroyed: a program may use it until its very end, exit handlers included.
union NeverDestroyed {
  NeverDestroyed() noexcept : messenger(nullptr) {}
  ~NeverDestroyed() {}
  TCErrorMsg messenger;
};
NeverDestroyed g_errMsg;
std::mutex g_setUpLock;  // a use before the start against the start

// The messenger's set-up, the same before the start (lazily) as by it.
void setUp(TCErrorMsg& messenger) noexcept {
  const std::lock_guard lock(g_setUpLock);
  // An emitter: a scratch item and a buffer without memory until a link; nothing announced.
  messenger.PInitMsg(errors::ErrMsgActive, errors::ErrMsgTrace, errors::RouteFile, kRoleEmitter, kErrMsgItems,
                     kErrorUnitName);
}

}  // namespace

// A constant address: VGErrMsg is valid before any initialiser has run.
TCErrorMsg* VGErrMsg = &g_errMsg.messenger;
bool VGErrMsgHook = false;

std::uint16_t TCErrorMsg::FItemSize() { return kErrItemSize; }

std::uint8_t TCErrorMsg::FMsgKind() { return kErrMsgKind; }

void* TCErrorMsg::FGetErrItem() noexcept {
  if (this == &g_errMsg.messenger) {
    // Asked for before startLibrary(): said once, then answered as an
    // unlinked messenger answers, with its scratch block.
    bool setUpNow = false;
    {
      const std::lock_guard lock(g_setUpLock);
      setUpNow = _ItemSize == 0;  // neither the start nor an earlier use has set it up
    }
    static std::atomic<bool> said{false};
    if (setUpNow && !said.exchange(true)) {
      static constexpr std::string_view kNote =
          "libtavelo: the error messenger was used before startLibrary(); it stays unlinked\n";
      // Its result ignored: a note that cannot be written changes nothing.
      static_cast<void>(platform::sys::writeAll(STDERR_FILENO, kNote.data(), kNote.size()));
    }
    if (setUpNow) setUp(*this);  // set up once: PInitMsg takes effect once
  }
  return FGetItem();
}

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
  // Not set up: U_Error has not started, and nothing will link the messenger.
  if (messenger == nullptr || messenger->_ItemSize == 0) return;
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
  [[nodiscard]] bool linked() const override {
    return VGErrMsg != nullptr && std::atomic_ref<bool>(VGErrMsg->_Linked).load(std::memory_order_acquire);
  }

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
  VGErrMsg = &g_errMsg.messenger;
  setUp(*VGErrMsg);  // nothing when a use before the start has set it up already
  errors::setErrorMessenger(&errMsgReporter());
}

void ErrorUnitFinalization() {
  if (VGErrMsg != nullptr) VGErrMsg->settleUntaken();
}

}  // namespace tavelo::messaging
