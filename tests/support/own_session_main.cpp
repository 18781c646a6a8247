// Test entry for programs that read the task list of the running system: the
// list offers only the caller's session, and a session shared with a busy test
// runner holds more processes than its 30 entries. The tests therefore run in
// a session of their own, holding just this program and the children it starts.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/sys_io_internal.h"

namespace {

// Waits for `child` and gives its outcome as an exit status.
int exitStatusOf(pid_t child) {
  int status = 0;
  if (tavelo::platform::sys::retryOnEintr([&] { return ::waitpid(child, &status, 0); }) < 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (::setsid() < 0) {
    // A process-group leader cannot start a session; a child of it can.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child > 0) return exitStatusOf(child);
    // The child ends with the parent, so a runner's timeout leaves nothing behind.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || ::getppid() != parent || ::setsid() < 0) {
      std::perror("setsid");
      ::_exit(1);
    }
  }
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
