// report_failures: a program whose traced failures go to the error server.
//
//   report_failures [COUNT]
//
// Waits up to 10 seconds for tavelo-errserver to announce itself in this
// session, then reports COUNT (default 3) failures of a traced operation. With
// the server linked each record travels to it live; without one, each goes to
// this program's own log file, report_failures.LOG, in the current directory.
// Needs the mapping server (KORVANE.EXE) on the session bus.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include <tavelo/messaging/library_units.h>
#include <tavelo/messaging/task_list.h>
#include <tavelo/messaging/u_error.h>
#include <tavelo/platform/thread_messages.h>

using namespace tavelo;

// A traced operation: enter, fail, leave. The leave with a non-zero code
// reports the record, with the call path "\Divide".
void divide(errors::TError& rec, int n) {
  const std::uint8_t saved = errors::FErrEnter(&rec, "Divide");
  errors::FErrLeave(saved, &rec, errors::kCodeBadCall, static_cast<std::uint16_t>(n),
                    "division " + std::to_string(n) + " by zero refused");
}

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3;
  lib::startLibrary();
  if (!platform::openApplicationQueue()) return 1;

  // The error messenger's hook: a task list set up with Route 0 installs it,
  // so the server's announcement is heard.
  messaging::VGErrMsgHook = true;
  messaging::TCTaskList tasks;
  tasks.FInit(1, 0, 0);
  std::printf("waiting for the error server\n");
  std::fflush(stdout);
  // VGErrMsg exists from the library's load on (unlinked, and never linked,
  // before the start); the check of it costs nothing.
  const auto linkedToServer = [] { return messaging::VGErrMsg != nullptr && messaging::VGErrMsg->_Linked; };
  platform::runMessageLoop(linkedToServer, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  const bool linked = linkedToServer();

  errors::TError rec{};  // zero-filled: no byte of earlier memory goes to the log
  errors::PErrInit(&rec, "an example", "EXAMPLE");
  rec.Route = 0;  // to the error server when linked (RouteFile: the log file always)
  for (int n = 1; n <= count; ++n) divide(rec, n);

  std::printf("%d failures reported to %s\n", count, linked ? "the error server" : "the log file");
  platform::setApplicationMessageHandler({});
  lib::stopLibrary();
  return 0;
}
