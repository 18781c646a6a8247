// Snapshots of the running system, with child processes of the test's own:
// how they are named, and which of them are offered (message queues looked
// for in a directory of the test's own where that matters).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process_snapshot_internal.h"
#include "platform/thread_messages_internal.h"
#include "tests/platform/process_snapshot_support.h"
#include "tests/support/private_queue_directory.h"

namespace tavelo::platform {
namespace {

using testing::findProcess;
using testing::ProgramDir;
using testing::SleepingChild;
using testing::SleepingChildOptions;
using testing::snapshotProcesses;

struct NameRow {
  const char* name;
  std::string prefix;    // file-system bytes
  std::string expected;  // Windows-1252 prefix of the listed name
  bool removeFile;
};

class ChildNames : public ::testing::TestWithParam<NameRow> {};

// The child runs a copy of the system sleep program stored under `row.prefix` plus a unique
// suffix. Its listing must carry that file name converted as `expected` shows, name this test
// process as parent, and count one thread.
TEST_P(ChildNames, AChildIsNamedByItsExecutableFileInWindows1252) {
  const NameRow& row = GetParam();
  const ProgramDir dir;
  const std::string unique = ProgramDir::uniqueName("");
  const std::filesystem::path program = dir.copyOfSleep(row.prefix + unique);
  const SleepingChild child(program);
  // SleepingChild's constructor returns only after exec succeeded, so deleting the copy here
  // leaves a running program whose file is gone; the listed name must still come out right.
  if (row.removeFile) std::filesystem::remove(program);

  const std::vector<PROCESSENTRY32> processes = snapshotProcesses();
  const PROCESSENTRY32* listed = findProcess(processes, static_cast<std::uint32_t>(child.pid()));
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(std::string(listed->szExeFile), row.expected + unique);
  EXPECT_EQ(listed->parentProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(listed->threadCount, 1U);
}

// The lambda turns each row's `name` into the test's name. The rows cover a UTF-8 name listed in
// Windows-1252 with '?' for what that encoding lacks, a name that is not UTF-8 listed byte for
// byte, and an executable removed after the start.
INSTANTIATE_TEST_SUITE_P(Names, ChildNames,
                         ::testing::Values(NameRow{"Utf8Converted", "Caf\xC3\xA9-\xE6\x97\xA5-", "Caf\xE9-?-", false},
                                           NameRow{"NotUtf8KeptAsBytes", "\xE9t\xE9-", "\xE9t\xE9-", false},
                                           NameRow{"RemovedExecutable", "gone-", "gone-", true}),
                         [](const ::testing::TestParamInfo<NameRow>& row) { return std::string(row.param.name); });

// The second child calls setuid() before exec, which needs root, so the test skips otherwise. Both
// children are this process's own, so the real user id is the only thing that separates the one
// listed from the one left out.
TEST(ProcSnapshot, ProcessesOfAnotherRealUserAreNotOffered) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a child as another user needs root";
  const ProgramDir dir;
  const SleepingChild mine(dir.copyOfSleep(ProgramDir::uniqueName("mine-")));
  const SleepingChild other(dir.copyOfSleep(ProgramDir::uniqueName("other-")), SleepingChildOptions{.realUid = 65534});

  const std::vector<PROCESSENTRY32> processes = snapshotProcesses();
  EXPECT_NE(findProcess(processes, static_cast<std::uint32_t>(mine.pid())), nullptr);
  EXPECT_EQ(findProcess(processes, static_cast<std::uint32_t>(other.pid())), nullptr);
}

// A child in a session of its own that opens a message queue, and closes it
// when told to; killed and reaped at the end.
class QueueOwnerInOtherSession {
 public:
  // Two pipes form a handshake: the child reports on `fromChild` and waits for one byte on
  // `toChild`. O_CLOEXEC keeps the ends out of any program this process starts later, and each
  // side closes the ends it does not use. Closing them means that once the child is gone, the
  // parent's read gets EOF instead of waiting.
  QueueOwnerInOtherSession() {
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork");
    if (m_pid == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      char byte = 0;
      // setsid() puts the child in a session other than the test's. That is the case under test: a
      // program of another session is offered only while it has a queue open.
      if (::setsid() < 0) ::_exit(1);
      {
        SocketMessageQueues queues;
        // 'x' tells the parent that opening failed, so the ASSERT on 'o' fails at once instead of
        // waiting for the timeout.
        byte = queues.openQueue() ? 'o' : 'x';
        // Any byte from the parent ends the wait. A failed write, or EOF because the parent's end
        // was closed, ends the child with status 1.
        if (::write(fromChild[1], &byte, 1) != 1 || ::read(toChild[0], &byte, 1) != 1) ::_exit(1);
      }  // the queue closes here
      byte = 'c';
      if (::write(fromChild[1], &byte, 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent keeps only the write end toward the child and the read end from it.
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
  }
  // The child ends in pause() and never exits on its own. SIGKILL followed by a blocking waitpid()
  // ends it and leaves no zombie behind.
  ~QueueOwnerInOtherSession() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    ::close(m_toChild);
    ::close(m_fromChild);
  }
  QueueOwnerInOtherSession(const QueueOwnerInOtherSession&) = delete;
  QueueOwnerInOtherSession& operator=(const QueueOwnerInOtherSession&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }
  // The child's next report: 'o' queue open, 'c' closed; 0 when none came in 10 s.
  char report() const {
    // The poll waits at most 10000 ms. A timeout, a poll error, or EOF because the child exited
    // all return 0, which never equals 'o' or 'c'.
    pollfd readable{m_fromChild, POLLIN, 0};
    char byte = 0;
    if (::poll(&readable, 1, 10000) != 1 || ::read(m_fromChild, &byte, 1) != 1) return 0;
    return byte;
  }
  // Any byte ends the child's wait. The write's result is dropped; a failed write shows up later
  // as report() not returning 'c'.
  void closeQueue() const {
    const char byte = 'c';
    (void)!::write(m_toChild, &byte, 1);
  }

 private:
  pid_t m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
};

TEST(ProcSnapshot, AProgramOfAnotherSessionIsOfferedFirstWhileItHasAMessageQueueOpen) {
  const testing::PrivateQueueDirectory queues;
  const ProgramDir dir;
  const SleepingChild sameSession(dir.copyOfSleep(ProgramDir::uniqueName("here-")));
  const QueueOwnerInOtherSession owner;
  // Waiting for 'o' makes sure the queue is open before the snapshot is taken.
  ASSERT_EQ(owner.report(), 'o');

  const std::vector<PROCESSENTRY32> withQueue = snapshotProcesses();
  ASSERT_FALSE(withQueue.empty());
  EXPECT_EQ(withQueue[0].th32ProcessID, static_cast<std::uint32_t>(owner.pid())) << "offered, and first";
  EXPECT_NE(findProcess(withQueue, static_cast<std::uint32_t>(sameSession.pid())), nullptr);

  owner.closeQueue();
  // Waiting for 'c' makes sure the child has left the block that held the queue, so the queue is
  // closed before the second snapshot. The same-session sleeper must stay listed both times.
  ASSERT_EQ(owner.report(), 'c');
  const std::vector<PROCESSENTRY32> closed = snapshotProcesses();
  EXPECT_EQ(findProcess(closed, static_cast<std::uint32_t>(owner.pid())), nullptr) << "no queue, another session";
  EXPECT_NE(findProcess(closed, static_cast<std::uint32_t>(sameSession.pid())), nullptr);
}

// The state letter of a process, from its status file.
char stateOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A /proc status line reads "State:" then a tab, so index 7 holds the letter, for example 'Z'.
    // A missing file, as for a reaped process, gives '?'.
    if (line.starts_with("State:")) return line.size() > 7 ? line[7] : '?';
  }
  return '?';
}

TEST(ProcSnapshot, AChildThatEndedButIsNotReapedIsNotOffered) {
  const ProgramDir dir;
  const SleepingChild child(dir.copyOfSleep(ProgramDir::uniqueName("zombie-")));
  // The child must be listed while alive, so its later absence comes from its end and not from
  // some other filter.
  ASSERT_NE(findProcess(snapshotProcesses(), static_cast<std::uint32_t>(child.pid())), nullptr);
  ::kill(child.pid(), SIGKILL);
  // Nothing waits on the killed child until SleepingChild's destructor runs, so it stays a zombie.
  // The loop polls every 2 ms, for at most 10 s, until /proc shows 'Z'.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stateOf(child.pid()) != 'Z' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(stateOf(child.pid()), 'Z');

  EXPECT_EQ(findProcess(snapshotProcesses(), static_cast<std::uint32_t>(child.pid())), nullptr);
}

}  // namespace
}  // namespace tavelo::platform
