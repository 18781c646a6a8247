// The library used the wrong way round, in a process of its own, so that each
// case starts from a library nobody has started:
//
//   library_misuse_probe nostart     no start; the error messenger's hook asked for and
//                                    two reports for the error server: "reported"
//   library_misuse_probe readfirst   no start; the error messenger used as a program
//                                    would (its link read, an item filled and posted),
//                                    then two reports: "linked=0 item=720 posted=0"
//   library_misuse_probe logonly     start, two reports, stop: "reported" (a program
//                                    that only writes its log)
//   library_misuse_probe restart     start, stop, start, a receiver: "registered=yes|no"
//   library_misuse_probe oversized   start, a receiver of 2 items of 40,000 bytes:
//                                    "registered=yes|no"; its box on standard error
//   library_misuse_probe descriptors start, a report, a receiver, the message loop, stop: "registered=yes|no" and
//                                    "left=M", the descriptors open after the stop that
//                                    were not before the start (listed on standard error)
//
// Exit status 0 once the case ran; 2 for an unknown case.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <tavelo/errors/error_record.h>
#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include <tavelo/messaging/library_units.h>
#include <tavelo/messaging/task_list.h>
#include "lib/messaging/gest_msg_internal.h"
#include "lib/messaging/u_error_internal.h"
#include "platform/thread_messages_internal.h"

namespace {

using namespace tavelo;

class SizedMsg final : public messaging::TCGestMsg {
 public:
  explicit SizedMsg(std::uint16_t itemSize) : TCGestMsg(nullptr), m_itemSize(itemSize) { Name = "Probe"; }
  std::uint16_t FItemSize() override { return m_itemSize; }
  std::uint8_t FMsgKind() override { return 7; }

 private:
  std::uint16_t m_itemSize;
};

int receiverHandle(std::uint16_t items, std::uint16_t itemSize) {
  SizedMsg receiver(itemSize);
  receiver.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, items, "MISUSE" + std::to_string(::getpid()));
  return receiver._Handle;
}

// A traced failure on a record that asks for the error server (Route 0).
void reportTwice() {
  errors::TError record{};
  errors::PErrInit(&record, "probe", "PROBE");
  record.Route = 0;
  for (std::uint16_t n = 1; n <= 2; ++n) {
    errors::FErrLeave(errors::FErrEnter(&record, "Fail"), &record, errors::kCodeBadCall, n, "refused");
  }
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the listing's own
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "nostart") {
    messaging::VGErrMsgHook = true;
    messaging::TCTaskList tasks;
    tasks.FInit(1, 0, 0);  // Route 0 asks for the messenger's hook
    reportTwice();
    std::printf("reported\n");
  } else if (mode == "readfirst") {
    messaging::TCErrorMsg* const messenger = messaging::VGErrMsg;
    const bool linked = messenger->_Linked;
    void* const item = messenger->FGetErrItem();
    if (item != nullptr) std::memset(item, 'x', messaging::kErrItemSize);
    const bool posted = messenger->FPostItem();
    reportTwice();
    std::printf("linked=%d item=%d posted=%d\n", linked, item != nullptr ? messenger->_ItemSize : 0, posted);
  } else if (mode == "logonly") {
    lib::startLibrary();
    reportTwice();
    lib::stopLibrary();
    std::printf("reported\n");
  } else if (mode == "restart") {
    lib::startLibrary();
    lib::stopLibrary();
    lib::startLibrary();
    std::printf("registered=%s\n", receiverHandle(2, 100) != 0 ? "yes" : "no");
    lib::stopLibrary();
  } else if (mode == "oversized") {
    lib::startLibrary();
    std::printf("registered=%s\n", receiverHandle(2, 40000) != 0 ? "yes" : "no");
    lib::stopLibrary();
  } else if (mode == "descriptors") {
    const int before = openDescriptors();
    lib::startLibrary();
    reportTwice();
    std::printf("registered=%s\n", receiverHandle(2, 100) != 0 ? "yes" : "no");
    // A program's own queue and message loop, as an emitter has them.
    platform::runMessageLoop([] { return true; });
    lib::stopLibrary();
    const int left = openDescriptors() - before;
    std::printf("left=%d\n", left);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      if (left == 0) break;
      std::error_code ec;
      std::fprintf(stderr, "%s -> %s\n", entry.path().c_str(), std::filesystem::read_symlink(entry.path(), ec).c_str());
    }
  } else {
    return 2;
  }
  return 0;
}
