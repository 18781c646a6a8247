/*
 * Tests the sys wrappers over POSIX file calls against real files, each test in its own new
 * directory under /tmp. The calls covered are whole-buffer reads and writes, positioned writes,
 * seeks, stat, locks with a time limit, close and rename. Each wrapper returns a Result that holds
 * either the value or an error with the errno and its strerror text. injectFault arms a chosen
 * operation to fail with a given errno, and TearDown clears any fault still armed so that it
 * cannot reach the next test.
 */
#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace tavelo::platform::sys {
namespace {

// Fixture that gives each test a private directory and removes it afterwards.
class SysIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, and
    // afterwards it holds the path that was created.
    char pattern[] = "/tmp/tavelo-sysio-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // A fault that was armed but never fired would otherwise fail a call in a later test.
    clearFaults();
    // Removes the directory and everything the test made in it. The path is single-quoted for the
    // shell, and the command's result is ignored.
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  // Builds a path inside the test's directory; for example, path("f") gives m_dir + "/f".
  std::string path(const char* name) const { return m_dir + "/" + name; }

  std::string m_dir;
};

TEST_F(SysIo, WritesAndReadsBackWholeBuffers) {
  const std::string data(100000, 'x');
  const Result<UniqueFd> file = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(file) << file.error().text;
  const int fd = file->get();
  EXPECT_TRUE(writeAll(fd, data.data(), data.size()));
  const Result<off_t> start = seekFile(fd, 0, SEEK_SET);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start, 0);
  // The buffer is 10 bytes longer than the file, so readAll must stop at end of file and report
  // 100000 rather than fail or wait for the last 10 bytes.
  std::string back(data.size() + 10, '\0');
  const Result<std::size_t> got = readAll(fd, back.data(), back.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, data.size()) << "stops at the end of the file";
  EXPECT_EQ(back.substr(0, data.size()), data);
}

TEST_F(SysIo, AnInjectedFaultFailsTheChosenCallOnceWithItsErrno) {
  const Result<UniqueFd> file = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(file);
  const int fd = file->get();
  // With a count of 1, one write passes before the fault fires, as the three writes below show.
  injectFault(Op::Write, ENOSPC, 1);
  EXPECT_TRUE(writeAll(fd, "a", 1));  // skipped
  const Result<void> faulted = writeAll(fd, "b", 1);
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().code, ENOSPC);
  EXPECT_EQ(faulted.error().text, std::strerror(ENOSPC));
  EXPECT_TRUE(writeAll(fd, "c", 1));  // fired once only
  const Result<FileStatus> info = statFile(fd);
  ASSERT_TRUE(info);
  // The size of 2 comes from "a" and "c" alone, so the failed "b" left no byte behind.
  EXPECT_EQ(info->size, 2) << "the faulted write wrote nothing";

  // Every faulted call answers the errno, whatever its value type.
  injectFault(Op::Open, EACCES);
  // Without a count, the fault fails the very next call of that operation, as each pair below
  // shows.
  EXPECT_EQ(openFile(path("g").c_str(), O_RDWR | O_CREAT, 0600).error().code, EACCES);
  injectFault(Op::Read, EIO);
  char byte = 0;
  EXPECT_EQ(readAll(fd, &byte, 1).error().code, EIO);
  injectFault(Op::Seek, EINVAL);
  EXPECT_EQ(seekFile(fd, 0, SEEK_SET).error().code, EINVAL);
  injectFault(Op::Stat, EIO);
  EXPECT_EQ(statFile(fd).error().code, EIO);
  injectFault(Op::Lock, ENOLCK);
  // Even with a zero wait, the injected errno is reported rather than a timeout.
  EXPECT_EQ(lockFileWithin(fd, true, std::chrono::milliseconds{0}).error().code, ENOLCK);
}

TEST_F(SysIo, AFaultedCloseStillClosesTheDescriptor) {
  Result<UniqueFd> file = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(file);
  // release takes the raw descriptor out of the UniqueFd, so closeFile is the only close it gets.
  const int fd = file->release();
  injectFault(Op::Close, EIO);
  const Result<void> closed = closeFile(fd);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, EIO);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "no descriptor leaks";
}

TEST_F(SysIo, AWriteAtAnOffsetLeavesTheFilePositionAlone) {
  const Result<UniqueFd> file = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(file);
  const int fd = file->get();
  ASSERT_TRUE(writeAll(fd, "abcdef", 6));
  // Overwrites offset 2 and 3 ("cd") with "XY".
  EXPECT_TRUE(writeAllAt(fd, "XY", 2, 2));
  const Result<off_t> position = seekFile(fd, 0, SEEK_CUR);
  ASSERT_TRUE(position);
  // The position is still 6, where the plain write left it.
  EXPECT_EQ(*position, 6);
  const Result<FileStatus> info = statFile(fd);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 6);
  EXPECT_TRUE(S_ISREG(info->mode));
  EXPECT_EQ(info->mode & 07777, 0600u);
  std::string back(6, '\0');
  ASSERT_TRUE(seekFile(fd, 0, SEEK_SET));
  const Result<std::size_t> got = readAll(fd, back.data(), back.size());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 6u);
  EXPECT_EQ(back, "abXYef");
}

TEST_F(SysIo, ALockHeldElsewhereIsWaitedForOnlyUpToTheLimit) {
  const Result<UniqueFd> holder = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  // A separate open of the same file, so waiter does not share holder's open description; the test
  // expects their locks to conflict.
  const Result<UniqueFd> waiter = openFile(path("f").c_str(), O_RDONLY);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(waiter);
  ASSERT_TRUE(lockFile(holder->get(), true));
  const Result<void> refused = lockFileWithin(waiter->get(), false, std::chrono::milliseconds{20});
  ASSERT_FALSE(refused);
  // After waiting 20 ms the call gives up with EWOULDBLOCK instead of blocking on.
  EXPECT_EQ(refused.error().code, EWOULDBLOCK);
  EXPECT_TRUE(unlockFile(holder->get()));
  // Once holder has unlocked, the same bounded wait succeeds.
  EXPECT_TRUE(lockFileWithin(waiter->get(), true, std::chrono::milliseconds{20}));
}

TEST_F(SysIo, FailuresReportTheSystemErrno) {
  // The parent directory "missing" does not exist, so the open fails with ENOENT.
  const Result<UniqueFd> missing = openFile(path("missing/f").c_str(), O_RDONLY);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().text, std::strerror(ENOENT));
  const Result<void> renamed = renameFile(path("missing").c_str(), path("other").c_str());
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, ENOENT);
  // -1 is never an open descriptor, so both stat and close fail with EBADF.
  EXPECT_EQ(statFile(-1).error().code, EBADF);
  EXPECT_EQ(closeFile(-1).error().code, EBADF);
}

}  // namespace
}  // namespace tavelo::platform::sys
