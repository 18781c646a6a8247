#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tavelo::platform::sys {
namespace {

class SysIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavelo-sysio-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    clearFaults();
    std::system(("rm -rf '" + m_dir + "'").c_str());
  }
  std::string path(const char* name) const { return m_dir + "/" + name; }

  std::string m_dir;
};

TEST_F(SysIo, WritesAndReadsBackWholeBuffers) {
  const std::string data(100000, 'x');
  const int fd = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writeAll(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(seekFile(fd, 0, SEEK_SET), 0);
  std::string back(data.size() + 10, '\0');
  EXPECT_EQ(readAll(fd, back.data(), back.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(back.substr(0, data.size()), data);
  EXPECT_EQ(closeFile(fd), 0);
}

TEST_F(SysIo, AnInjectedFaultFailsTheChosenCallOnceWithItsErrno) {
  const int fd = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  injectFault(Op::Write, ENOSPC, 1);
  EXPECT_EQ(writeAll(fd, "a", 1), 1);  // skipped
  errno = 0;
  EXPECT_EQ(writeAll(fd, "b", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(writeAll(fd, "c", 1), 1);  // fired once only
  EXPECT_EQ(closeFile(fd), 0);
}

TEST_F(SysIo, AWriteAtAnOffsetLeavesTheFilePositionAlone) {
  const int fd = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(writeAll(fd, "abcdef", 6), 6);
  EXPECT_EQ(writeAllAt(fd, "XY", 2, 2), 2);
  EXPECT_EQ(seekFile(fd, 0, SEEK_CUR), 6);
  FileStatus info;
  ASSERT_EQ(statFile(fd, info), 0);
  EXPECT_EQ(info.size, 6);
  EXPECT_TRUE(S_ISREG(info.mode));
  EXPECT_EQ(info.mode & 07777, 0600u);
  std::string back(6, '\0');
  ASSERT_EQ(seekFile(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(readAll(fd, back.data(), back.size()), 6);
  EXPECT_EQ(back, "abXYef");
  EXPECT_EQ(closeFile(fd), 0);
}

TEST_F(SysIo, ALockHeldElsewhereIsWaitedForOnlyUpToTheLimit) {
  const int holder = openFile(path("f").c_str(), O_RDWR | O_CREAT, 0600);
  const int waiter = openFile(path("f").c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_GE(waiter, 0);
  ASSERT_EQ(lockFile(holder, true), 0);
  errno = 0;
  EXPECT_EQ(lockFileWithin(waiter, false, std::chrono::milliseconds{20}), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(unlockFile(holder), 0);
  EXPECT_EQ(lockFileWithin(waiter, true, std::chrono::milliseconds{20}), 0);
  EXPECT_EQ(closeFile(waiter), 0);
  EXPECT_EQ(closeFile(holder), 0);
}

TEST_F(SysIo, OpenFailuresReportTheSystemErrno) {
  errno = 0;
  EXPECT_EQ(openFile(path("missing/f").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tavelo::platform::sys
