// The task list over the running system: it finds this test program and the
// children it starts, and leaves out what runs in another session. Message
// queues are looked for in a directory of the test's own, so that other
// programs of the user with queues open (other tests') are not listed first.

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <tavelo/messaging/task_list.h>
#include "lib/messaging/task_list_unit.h"
#include "platform/executable_name.h"
#include "tests/lib/errors/log_test_support.h"
#include "tests/platform/process_snapshot_support.h"
#include "tests/support/private_queue_directory.h"

namespace tavelo::messaging {
namespace {

using testing::ProgramDir;
using testing::SleepingChild;
using testing::SleepingChildOptions;

std::string withCase(std::string text, int (*change)(int)) {
  std::transform(text.begin(), text.end(), text.begin(), [change](char c) { return static_cast<char>(change(c)); });
  return text;
}

std::vector<std::uint32_t> ownThreadIds() {
  std::vector<std::uint32_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.push_back(static_cast<std::uint32_t>(std::stoul(entry.path().filename().string())));
  }
  return ids;
}

class TaskListProcTest : public ::testing::Test {
 protected:
  TaskListProcTest() {
    errors::PErrInit(&VGTaskUnitErr, "", kTaskListUnitName);
    sut.FInit(1, 0, errors::RouteFile);
  }

  // The index _PSetTaskName finds for `name`, after its own refresh.
  int indexOf(std::string_view name) {
    sut._PSetTaskName(name);
    EXPECT_EQ(sut._Err.Code, 0);
    EXPECT_FALSE(sut._ProcessOverflow) << "more than 30 processes in this session";
    return sut._TaskIndex;
  }

  errors::testing::ScopedTempDir m_dir;
  tavelo::testing::PrivateQueueDirectory m_queues;
  TCTaskList sut;
};

TEST_F(TaskListProcTest, FindsItselfByItsExecutableNameInAnyLetterCaseWithItsMainThread) {
  // A second thread, so that the one listed is chosen among several; it ends
  // when the test does, however the test ends.
  const std::jthread helper([](const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
  });
  const std::string own = platform::runningExecutableName();
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::vector<std::uint32_t> threads = ownThreadIds();
  ASSERT_GE(threads.size(), 2U);

  for (const std::string& name : {own, withCase(own, ::toupper), withCase(own, ::tolower)}) {
    SCOPED_TRACE(name);
    const int index = indexOf(name);
    ASSERT_GE(index, 0);
    // Other runs of this program in the session carry the same name: the first
    // match is the lowest process id of that name, and this process is among them.
    const TaskNameList& names = *sut._TaskNameList;
    std::vector<std::uint32_t> sameName;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == own) sameName.push_back(sut._ThreadIdTab[i]);
    }
    ASSERT_FALSE(sameName.empty());
    EXPECT_EQ(sut._ThreadIdTab[static_cast<std::size_t>(index)], sameName.front());
    EXPECT_TRUE(std::any_of(sameName.begin(), sameName.end(), [&](std::uint32_t id) {
      return std::find(threads.begin(), threads.end(), id) != threads.end();
    })) << "one entry of that name carries a thread of this process";
    EXPECT_NE(std::find(sameName.begin(), sameName.end(), self), sameName.end())
        << "its main thread, whose id is the process id";
  }
}

TEST_F(TaskListProcTest, AChildAppearsAfterARefreshAndIsGoneOnceItHasEnded) {
  const ProgramDir dir;
  const std::string name = ProgramDir::uniqueName("Child-");
  EXPECT_EQ(indexOf(name), -1);
  SleepingChild child(dir.copyOfSleep(name));

  const int index = indexOf(withCase(name, ::toupper));
  ASSERT_GE(index, 0);
  EXPECT_EQ(sut._ThreadIdTab[static_cast<std::size_t>(index)], static_cast<std::uint32_t>(child.pid()));
  EXPECT_EQ(std::string(sut._ProcessTab[static_cast<std::size_t>(index)].ExeFile), name);

  child.stop();
  EXPECT_EQ(indexOf(name), -1);
}

TEST_F(TaskListProcTest, AProcessOfAnotherSessionIsNotOffered) {
  const ProgramDir dir;
  const std::string here = ProgramDir::uniqueName("Here-");
  const std::string elsewhere = ProgramDir::uniqueName("Elsewhere-");
  const SleepingChild sameSession(dir.copyOfSleep(here));
  const SleepingChild otherSession(dir.copyOfSleep(elsewhere),
                                   SleepingChildOptions{.newSession = true, .realUid = std::nullopt});

  EXPECT_GE(indexOf(here), 0);
  EXPECT_EQ(indexOf(elsewhere), -1);
}

}  // namespace
}  // namespace tavelo::messaging
