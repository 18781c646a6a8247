// Two processes appending to one log file at the same moment: every record
// arrives whole, none is overwritten. Another process holding the log's lock
// does not keep a writer waiting.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/log_file.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/recording_message_boxes.h"

namespace tavelo::errors {
namespace {

constexpr int kRecordsPerProcess = 1000;
constexpr char kWriters[] = {'A', 'B'};

// Record `n` of writer `who`: every byte of it depends on both.
TError recordOf(char who, int n) {
  TError rec;
  std::memset(static_cast<void*>(&rec), who + n % 7, sizeof rec);
  PErrInit(&rec, std::string(100, who), "RACE");
  rec.ExeName.assign("RACE");
  rec.ClassName.assign(std::string(1, who));
  rec.SubCode = static_cast<std::uint16_t>(n);
  char msg[32];
  std::snprintf(msg, sizeof msg, "%c %04d", who, n);
  rec.Msg.assign(msg);
  return rec;
}

TEST(LogAppendProcesses, TwoWritersOfAThousandRecordsEachLeaveTwoThousandIntactRecords) {
  testing::ScopedTempDir dir;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<std::unique_ptr<tavelo::testing::ForkedChild>> children;
  for (const char who : kWriters) {
    children.push_back(std::make_unique<tavelo::testing::ForkedChild>([&gate, who] {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) != 0) return 3;  // both start when the gate closes
      for (int n = 0; n < kRecordsPerProcess; ++n) {
        TError rec = recordOf(who, n);
        if (!FErrToFile(&rec)) return 1;
      }
      return 0;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for both at once
  for (const auto& child : children) {
    const auto end = child->waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(end) << "a writer did not end";
    EXPECT_TRUE(end->exited && end->exitCode == 0) << end->text();
  }

  const auto file = testing::readFileBytes("RACE.LOG");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 2u * kRecordsPerProcess * kErrorRecordSize);
  std::map<char, int> next{{'A', 0}, {'B', 0}};
  for (std::size_t at = 0; at < file->size(); at += kErrorRecordSize) {
    TError rec;
    std::memcpy(&rec, file->data() + at, sizeof rec);
    const char who = rec.ClassName.length == 1 ? rec.ClassName.chars[0] : '?';
    ASSERT_TRUE(next.count(who)) << "record at byte " << at << " is torn";
    // Each writer's records arrive in its own order, each one intact.
    ASSERT_EQ(testing::bytesOf(rec), testing::bytesOf(recordOf(who, next[who]))) << "record at byte " << at;
    ++next[who];
  }
  EXPECT_EQ(next['A'], kRecordsPerProcess);
  EXPECT_EQ(next['B'], kRecordsPerProcess);
}

// True when `path` can be locked right now from a new open file description.
bool lockIsFree(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

TEST(LogAppendProcesses, ALockHeldByAnotherProcessMakesTheWriterGiveUpWithTheCreateBox) {
  testing::ScopedTempDir dir;
  tavelo::testing::RecordingMessageBoxes boxes;
  const testing::Bytes old(720, 0x11);
  testing::writeFileBytes("CALC.LOG", old);
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  tavelo::testing::ForkedChild holder([&] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(ready[0]);
    ::close(release[1]);
    // Only read access is needed to take the lock.
    const int fd = ::open("CALC.LOG", O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
    (void)!::write(ready[1], "x", 1);
    // Until the test closes its end, or 5 seconds at most.
    pollfd released{release[0], POLLIN, 0};
    ::poll(&released, 1, 5000);
    return 0;
  });
  ::close(ready[1]);
  ::close(release[0]);
  char go;
  ASSERT_EQ(::read(ready[0], &go, 1), 1) << "the holder could not lock the log";
  TError rec = testing::calcRecord();

  const bool written = FErrToFile(&rec);
  const bool stillHeld = !lockIsFree("CALC.LOG");

  ::close(release[1]);
  const auto end = holder.waitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(end) << "the holder did not end";
  ::close(ready[0]);
  EXPECT_TRUE(stillHeld) << "the writer waited until the holder let go";
  EXPECT_FALSE(written);
  EXPECT_EQ(boxes.texts(), std::vector<std::string>{std::string(kMsgCannotCreateLog)});
  EXPECT_EQ(testing::readFileBytes("CALC.LOG"), old);
}

}  // namespace
}  // namespace tavelo::errors
