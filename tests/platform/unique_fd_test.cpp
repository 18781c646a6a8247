#include <tavelo/platform/unique_fd.h>
#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace tavelo::platform::sys {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two fresh descriptors (a pipe's ends), each owned by the test until handed over.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
};

TEST(UniqueFd, ClosesAtTheEndOfItsScopeAndKeepsErrno) {
  const Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  {
    const UniqueFd owner(pipe.read);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.get(), pipe.read);
    errno = ENOSPC;  // as left by a call that failed before the owner goes
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(isOpen(pipe.read));
  UniqueFd second(pipe.write);
  errno = EACCES;
  second.reset();
  EXPECT_EQ(errno, EACCES) << "reset keeps errno too";
  EXPECT_FALSE(isOpen(pipe.write));
  EXPECT_FALSE(second);
  EXPECT_EQ(second.get(), -1);
}

TEST(UniqueFd, ClosesWithoutTheFaultSwitchWhoseFaultStaysForAnExplicitClose) {
  // The owner's close is the inline one of the installed header: an armed
  // Close fault is not spent on it but on the next explicit closeFile.
  const Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  const FaultScope faults;
  injectFault(Op::Close, EIO);
  {
    const UniqueFd owner(pipe.read);
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(isOpen(pipe.read));
  const Result<void> closed = closeFile(pipe.write);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, EIO);
  EXPECT_FALSE(isOpen(pipe.write)) << "a faulted close still closes";
}

TEST(UniqueFd, AMoveHandsTheDescriptorOverAndAMoveAssignmentClosesTheOldOne) {
  const Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  UniqueFd first(pipe.read);
  UniqueFd moved(std::move(first));
  EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
  EXPECT_EQ(moved.get(), pipe.read);
  UniqueFd other(pipe.write);
  other = std::move(moved);
  EXPECT_FALSE(isOpen(pipe.write)) << "the descriptor it held before is closed";
  EXPECT_EQ(other.get(), pipe.read);
  EXPECT_TRUE(isOpen(pipe.read));
  UniqueFd& self = other;
  other = std::move(self);
  EXPECT_EQ(other.get(), pipe.read) << "moving into itself keeps it open";
  EXPECT_TRUE(isOpen(pipe.read));
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosingAndResetTakesANewOne) {
  const Pipe pipe;
  ASSERT_GE(pipe.read, 0);
  int released = -1;
  {
    UniqueFd owner(pipe.read);
    released = owner.release();
    EXPECT_FALSE(owner);
    owner.reset(pipe.write);
    EXPECT_EQ(owner.get(), pipe.write);
    owner.reset(-5);  // a failed call's answer: holds nothing
    EXPECT_FALSE(owner);
    EXPECT_FALSE(isOpen(pipe.write));
  }
  EXPECT_EQ(released, pipe.read);
  EXPECT_TRUE(isOpen(pipe.read)) << "released: the caller's to close";
  ::close(pipe.read);
}

}  // namespace
}  // namespace tavelo::platform::sys
