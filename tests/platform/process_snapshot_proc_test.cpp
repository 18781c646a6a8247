// Snapshots of the running system, with child processes of the test's own:
// how they are named, and which of them are offered.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process_snapshot.h"
#include "tests/platform/process_snapshot_support.h"

namespace tavelo::platform {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::findProcess;
using testing::ProgramDir;
using testing::snapshotProcesses;

struct NameRow {
  const char* name;
  std::string prefix;    // file-system bytes
  std::string expected;  // Windows-1252 prefix of the listed name
  bool removeFile;
};

class ChildNames : public ::testing::TestWithParam<NameRow> {};

TEST_P(ChildNames, AChildIsNamedByItsExecutableFileInWindows1252) {
  const NameRow& row = GetParam();
  const ProgramDir dir;
  const std::string unique = ProgramDir::uniqueName("");
  const std::filesystem::path program = dir.copyOfSleep(row.prefix + unique);
  const ChildProcess child(program);
  if (row.removeFile) std::filesystem::remove(program);

  const std::vector<PROCESSENTRY32> processes = snapshotProcesses();
  const PROCESSENTRY32* listed = findProcess(processes, static_cast<std::uint32_t>(child.pid()));
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(std::string(listed->szExeFile), row.expected + unique);
  EXPECT_EQ(listed->parentProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(listed->threadCount, 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ChildNames,
    ::testing::Values(NameRow{"Utf8Converted", "Caf\xC3\xA9-\xE6\x97\xA5-", "Caf\xE9-?-", false},
                      NameRow{"NotUtf8KeptAsBytes", "\xE9t\xE9-", "\xE9t\xE9-", false},
                      NameRow{"RemovedExecutable", "gone-", "gone-", true}),
    [](const ::testing::TestParamInfo<NameRow>& row) { return std::string(row.param.name); });

TEST(ProcSnapshot, ProcessesOfAnotherRealUserAreNotOffered) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a child as another user needs root";
  const ProgramDir dir;
  const ChildProcess mine(dir.copyOfSleep(ProgramDir::uniqueName("mine-")));
  const ChildProcess other(dir.copyOfSleep(ProgramDir::uniqueName("other-")), ChildOptions{.realUid = 65534});

  const std::vector<PROCESSENTRY32> processes = snapshotProcesses();
  EXPECT_NE(findProcess(processes, static_cast<std::uint32_t>(mine.pid())), nullptr);
  EXPECT_EQ(findProcess(processes, static_cast<std::uint32_t>(other.pid())), nullptr);
}

// The state letter of a process, from its status file.
char stateOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:")) return line.size() > 7 ? line[7] : '?';
  }
  return '?';
}

TEST(ProcSnapshot, AChildThatEndedButIsNotReapedIsNotOffered) {
  const ProgramDir dir;
  const ChildProcess child(dir.copyOfSleep(ProgramDir::uniqueName("zombie-")));
  ASSERT_NE(findProcess(snapshotProcesses(), static_cast<std::uint32_t>(child.pid())), nullptr);
  ::kill(child.pid(), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stateOf(child.pid()) != 'Z' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(stateOf(child.pid()), 'Z');

  EXPECT_EQ(findProcess(snapshotProcesses(), static_cast<std::uint32_t>(child.pid())), nullptr);
}

}  // namespace
}  // namespace tavelo::platform
