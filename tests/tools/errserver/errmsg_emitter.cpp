// The error server test's program built on the library: starts the library,
// turns the hook switch on and sets a task list up with Route 0 (which
// installs the error messenger's hook), then reports traced failures on
// command. Boxes are counted, never shown.
//
//   errmsg_emitter DIR
//
// Works in DIR: its own log file is DIR/errmsg_emitter.LOG. Reads commands,
// one per line, from the FIFO DIR/commands while it dispatches its thread
// messages, and answers each with one line on standard output:
//   link SECONDS        -> "linked" once VGErrMsg is linked, or "not linked"
//   report ROUTE COUNT  -> "reported COUNT boxes B full F": COUNT traced
//                          failures whose records have the given Route; each
//                          reported record's 720 bytes are appended to
//                          DIR/expected.bin. B: boxes shown, F: of which
//                          " plus de place dans le buffer !!! "
//   hook                -> "hook MS announcements A": the milliseconds spent
//                          in the messenger's hook so far, and how many link
//                          announcements it was given
//   hold                -> "held": an item reserved and kept, never posted
//   settle SECONDS      -> "settled P": dispatches messages until no record
//                          kept from a dropped link waits for the server's
//                          answer, at most SECONDS; P: how many still wait
//   quit                -> "bye", exit status 0
// Prints "ready" first, once the hook is installed. Exit status 2 bad usage,
// 3 no queue or no FIFO, 4 the hook was not installed.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include <tavelo/messaging/task_list.h>
#include "lib/messaging/u_error_internal.h"
#include "platform/thread_messages_internal.h"
#include "tests/lib/messaging/link_peers.h"

namespace {

using namespace tavelo;
using messaging::testing::CountingBoxes;

// Record n: every byte set from n first, so that bytes past the texts'
// lengths differ too; its failure has a two-level call path and a message
// holding bytes above 127 and a NUL.
errors::TError reportFailure(std::uint8_t route, std::uint32_t n) {
  errors::TError rec;
  std::memset(static_cast<void*>(&rec), static_cast<int>(n * 7 + 1), sizeof rec);
  errors::PErrInit(&rec, "record " + std::to_string(n), "ERRTEST");
  rec.Route = route;
  const std::uint8_t outer = errors::FErrEnter(&rec, "Outer");
  const std::uint8_t inner = errors::FErrEnter(&rec, "Inner" + std::to_string(n));
  const auto fullPath = rec.Path.length;
  std::string msg = "failure \xE9 " + std::to_string(n);
  msg += '\0';
  msg += "\xFF";
  errors::FErrLeave(inner, &rec, errors::kCodeResource, static_cast<std::uint16_t>(n), msg);
  // What was reported: the record as it is now, with the path it had then
  // (the leave cuts the length back and touches no character).
  errors::TError reported = rec;
  reported.Path.length = fullPath;
  errors::FErrLeave(outer, &rec, errors::kCodeSuccess, 0, "");  // not reported: Trace is 0
  return reported;
}

// Dispatches thread messages until a command line is complete.
std::string nextCommand(int fifo, std::string& pending) {
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    pollfd fds[2] = {{fifo, POLLIN, 0}, {platform::applicationQueueFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) platform::dispatchPendingMessages();
    if (fds[0].revents != 0) {
      char buffer[256];
      const ssize_t got = ::read(fifo, buffer, sizeof buffer);
      if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
}

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || ::chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: errmsg_emitter DIR\n");
    return 2;
  }
  messaging::testing::startLibrary();
  CountingBoxes boxes;
  if (!platform::openApplicationQueue()) return 3;
  // Read-write: the FIFO never reports an end while the test reopens it.
  const int fifo = ::open("commands", O_RDWR | O_CLOEXEC);
  if (fifo < 0) return 3;

  messaging::VGErrMsgHook = true;
  messaging::TCTaskList list;
  list.FInit(1, 0, 0);  // Route 0: PSetErrMsgHook
  if (!platform::applicationMessageHandler()) return 4;
  // The hook, timed.
  const platform::MessageHandler hook = platform::applicationMessageHandler();
  std::chrono::steady_clock::duration inHook{};
  long announcements = 0;
  platform::setApplicationMessageHandler([&](platform::ThreadMessage& message, bool& handled) {
    const auto start = std::chrono::steady_clock::now();
    hook(message, handled);
    inHook += std::chrono::steady_clock::now() - start;
    if (message.message == messaging::kMsgLinkAnnouncement) ++announcements;
  });
  answer("ready");

  std::ofstream expected("expected.bin", std::ios::binary | std::ios::app);
  std::string pending;
  std::uint32_t next = 0;
  for (;;) {
    std::istringstream command(nextCommand(fifo, pending));
    std::string verb;
    command >> verb;
    if (verb == "link") {
      long seconds = 0;
      command >> seconds;
      platform::runMessageLoop([] { return messaging::VGErrMsg->_Linked; },
                               std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
      answer(messaging::VGErrMsg->_Linked ? "linked" : "not linked");
    } else if (verb == "report") {
      int route = 0;
      long count = 0;
      command >> route >> count;
      const int boxesBefore = boxes.total();
      const int fullBefore = boxes.counts[std::string(messaging::kMsgBufferFull)];
      for (long i = 0; i < count; ++i) {
        const errors::TError reported = reportFailure(static_cast<std::uint8_t>(route), next++);
        expected.write(reinterpret_cast<const char*>(&reported), sizeof reported);
      }
      expected.flush();
      answer("reported " + std::to_string(count) + " boxes " + std::to_string(boxes.total() - boxesBefore) + " full " +
             std::to_string(boxes.counts[std::string(messaging::kMsgBufferFull)] - fullBefore));
    } else if (verb == "hook") {
      answer("hook " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(inHook).count()) +
             " announcements " + std::to_string(announcements));
    } else if (verb == "hold") {
      answer(messaging::VGErrMsg->FGetErrItem() != nullptr ? "held" : "not held");
    } else if (verb == "settle") {
      long seconds = 0;
      command >> seconds;
      platform::runMessageLoop([] { return messaging::VGErrMsg->untakenPending() == 0; },
                               std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
      answer("settled " + std::to_string(messaging::VGErrMsg->untakenPending()));
    } else if (verb == "quit") {
      answer("bye");
      break;
    } else {
      answer("unknown command " + verb);
    }
  }
  platform::setApplicationMessageHandler({});
  messaging::testing::stopLibrary();
  return 0;
}
