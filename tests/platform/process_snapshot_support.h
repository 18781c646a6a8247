#pragma once
// Helpers for the snapshot tests: reading a snapshot whole, a private directory
// holding copies of a small program under names of the test's choosing, and
// child processes that are killed and reaped on every exit path.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process_snapshot_internal.h"
#include "platform/sys_io_internal.h"

namespace tavelo::testing {

// Every record of one kind, from the first on.
template <typename Record>
std::vector<Record> readAll(platform::SnapshotHandle snapshot, bool (*first)(platform::SnapshotHandle, Record*),
                            bool (*next)(platform::SnapshotHandle, Record*)) {
  std::vector<Record> all;
  Record entry{};
  entry.dwSize = sizeof entry;
  for (bool ok = first(snapshot, &entry); ok; ok = next(snapshot, &entry)) all.push_back(entry);
  return all;
}

inline std::vector<platform::PROCESSENTRY32> readProcesses(platform::SnapshotHandle snapshot) {
  return readAll(snapshot, &platform::Process32First, &platform::Process32Next);
}

inline std::vector<platform::THREADENTRY32> readThreads(platform::SnapshotHandle snapshot) {
  return readAll(snapshot, &platform::Thread32First, &platform::Thread32Next);
}

// The processes of one fresh snapshot.
inline std::vector<platform::PROCESSENTRY32> snapshotProcesses() {
  const platform::SnapshotHandle snapshot = platform::CreateToolhelp32Snapshot(platform::kSnapAll, 0);
  std::vector<platform::PROCESSENTRY32> all = readProcesses(snapshot);
  platform::CloseHandle(snapshot);
  return all;
}

inline const platform::PROCESSENTRY32* findProcess(const std::vector<platform::PROCESSENTRY32>& all,
                                                   std::uint32_t processId) {
  for (const platform::PROCESSENTRY32& entry : all) {
    if (entry.th32ProcessID == processId) return &entry;
  }
  return nullptr;
}

// A fresh directory (mode 0755, so that another user may run what lies in it),
// removed with its contents at the end.
class ProgramDir {
 public:
  ProgramDir() {
    char pattern[] = "/tmp/tavelo-snapshot-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    std::filesystem::permissions(m_path, std::filesystem::perms(0755));
  }
  ~ProgramDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ProgramDir(const ProgramDir&) = delete;
  ProgramDir& operator=(const ProgramDir&) = delete;

  // Copies the system's sleep program here under `name` (file-system bytes).
  std::filesystem::path copyOfSleep(const std::string& name) const {
    const std::filesystem::path target = m_path / name;
    std::filesystem::copy_file("/bin/sleep", target);
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    return target;
  }

  // A name no other run uses: prefix, this process id, a counter.
  static std::string uniqueName(std::string_view prefix) {
    static std::atomic<int> counter{0};
    return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }

 private:
  std::filesystem::path m_path;
};

struct SleepingChildOptions {
  bool newSession = false;       // setsid() before exec
  std::optional<uid_t> realUid;  // setuid() before exec (needs root)
};

// A child running `program 30` (a sleep). The constructor returns once the
// program has been executed, or throws when it could not be. The destructor
// kills and reaps it; stop() does so earlier.
class SleepingChild {
 public:
  SleepingChild(const std::filesystem::path& program, SleepingChildOptions options = {}) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string path = program.string();
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      // Only async-signal-safe calls here: the test process may have threads.
      ::close(ready[0]);
      int error = 0;
      if (options.newSession && ::setsid() < 0) error = errno;
      if (error == 0 && options.realUid && ::setuid(*options.realUid) != 0) error = errno;
      if (error == 0) {
        char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        ::execv(path.c_str(), argv);
        error = errno;
      }
      [[maybe_unused]] const ssize_t n = ::write(ready[1], &error, sizeof error);
      ::_exit(127);
    }
    ::close(ready[1]);
    int error = 0;
    // EOF: the exec closed the pipe.
    const ssize_t n = platform::sys::retryOnEintr([&] { return ::read(ready[0], &error, sizeof error); });
    ::close(ready[0]);
    if (n != 0) {
      stop();
      throw std::runtime_error("the child could not be started: errno " + std::to_string(error));
    }
  }
  ~SleepingChild() { stop(); }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }

  // Kills the child and waits for it, at most 10 s.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = 0;
  }

 private:
  pid_t m_pid = 0;
};

}  // namespace tavelo::testing
