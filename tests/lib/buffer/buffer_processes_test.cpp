// Several processes share one buffer in POSIX shared memory: the receiver lays
// it out in its view, and emitter processes, each with a view of its own,
// reserve, fill, send and free thousands of items at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include "tests/lib/buffer/buffer_test_support.h"
#include "tests/lib/errors/log_test_support.h"

namespace tavelo::buffer {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr int kEmitters = 3;
constexpr int kItemsPerEmitter = 250000;
// On a loaded machine an emitter holding a slot is often off the CPU while
// the others wait for it: past this, no new item is started.
constexpr auto kCycleBudget = std::chrono::seconds(5);
constexpr UWord kItems = 2;  // two slots, so that the emitters meet on them all the time
constexpr UWord kItemSize = 64;
constexpr auto kChildDeadline = std::chrono::seconds(30);
constexpr auto kParentDeadline = std::chrono::seconds(60);

// A shared-memory object of the owner alone, removed on every exit path.
class ShmObject {
 public:
  explicit ShmObject(std::size_t size) {
    std::random_device entropy;
    m_name = "/tavelo-buffer-test-" + std::to_string(::getuid()) + "-" + std::to_string(::getpid()) + "-" +
             std::to_string(entropy());
    m_fd = ::shm_open(m_name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  ~ShmObject() {
    if (m_fd >= 0) {
      ::close(m_fd);
      ::shm_unlink(m_name.c_str());
    }
  }
  ShmObject(const ShmObject&) = delete;
  ShmObject& operator=(const ShmObject&) = delete;

  [[nodiscard]] int fd() const { return m_fd; }
  [[nodiscard]] const std::string& name() const { return m_name; }

 private:
  std::string m_name;
  int m_fd = -1;
};

void* mapView(int fd, std::size_t size) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return view == MAP_FAILED ? nullptr : view;
}

// Children killed and reaped on every exit path.
class Children {
 public:
  ~Children() {
    for (const pid_t pid : m_pids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void add(pid_t pid) { m_pids.push_back(pid); }
  // Waits for every child until the deadline; the exit statuses, or -1 for a
  // child that had to be killed.
  std::vector<int> reap(Clock::time_point deadline) {
    std::vector<int> statuses;
    for (const pid_t pid : m_pids) {
      int status = 0;
      pid_t done = 0;
      while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        statuses.push_back(-1);
      } else {
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
    }
    m_pids.clear();
    return statuses;
  }

 private:
  std::vector<pid_t> m_pids;
};

// The bytes of item `seq` of emitter `who`: every byte depends on both.
std::uint8_t patternByte(int who, int seq, std::size_t at) {
  return static_cast<std::uint8_t>(who * 67 + seq * 13 + static_cast<int>(at));
}

// Exit codes of an emitter.
enum EmitterExit {
  kDone = 0,
  kNoView = 10,
  kNotSubscribed,
  kTimedOut,
  kSlotGivenTwice,
  kSendFailed,
  kTorn,
  kKillFailed
};

// One emitter: its own view of the object, then the item cycles.
int emitter(const std::string& name, std::size_t size, int who, std::atomic<int>* holders, void* parentView) {
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  void* const view = fd < 0 ? nullptr : mapView(fd, size);
  if (view == nullptr || view == parentView) return kNoView;
  TOBuffer tx;
  if (tx.FSubscribe(view, size)->Code != 0 || !tx.FAddSubscriber()) return kNotSubscribed;

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + kChildDeadline;
  for (int seq = 0; seq < kItemsPerEmitter; ++seq) {
    if (seq % 256 == 0 && Clock::now() > start + kCycleBudget) break;
    void* item = nullptr;
    UWord id = 0;
    while ((id = tx.FReserveItem(item)), item == nullptr) {
      if (Clock::now() > deadline) return kTimedOut;
      ::sched_yield();
    }
    if (holders[id].fetch_add(1) != 0) return kSlotGivenTwice;
    auto* bytes = static_cast<std::uint8_t*>(item);
    for (std::size_t at = 0; at < kItemSize; ++at) bytes[at] = patternByte(who, seq, at);
    if (tx.FSendItem(id)->Code != 0) return kSendFailed;
    if (seq % 8 == 0) ::sched_yield();  // let the others run while the item is held
    for (std::size_t at = 0; at < kItemSize; ++at) {
      if (bytes[at] != patternByte(who, seq, at)) return kTorn;
    }
    holders[id].fetch_sub(1);
    if (tx.FKillItem(id)->Code != 0) return kKillFailed;
  }
  return kDone;
}

TEST(BufferProcesses, EmittersInSeveralProcessesNeverShareASlotNorTearAnItem) {
  initBufferUnit();
  errors::testing::ScopedTempDir dir;
  const std::size_t size = static_cast<std::size_t>(laidOutSize(kItems, kItemSize));
  ShmObject shm(size);
  ASSERT_GE(shm.fd(), 0) << "shm_open: " << std::strerror(errno);
  struct stat info {};
  ASSERT_EQ(::fstat(shm.fd(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the owner's alone";

  void* const view = mapView(shm.fd(), size);
  ASSERT_NE(view, nullptr);
  TOBuffer rx;
  layOutShared(rx, view, size, kItems, kItemSize);
  ASSERT_EQ(rx.Err.Code, 0);

  // How many processes hold each slot at once: never more than one.
  void* const counts =
      ::mmap(nullptr, sizeof(std::atomic<int>) * kSlotCount, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(counts, MAP_FAILED);
  auto* const holders = new (counts) std::atomic<int>[kSlotCount]();
  static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  Children children;
  for (int who = 0; who < kEmitters; ++who) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      if (::read(gate[0], &go, 1) != 0) ::_exit(99);  // all start when the gate closes
      ::_exit(emitter(shm.name(), size, who, holders, view));
    }
    children.add(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);

  const std::vector<int> statuses = children.reap(Clock::now() + kParentDeadline);
  for (int who = 0; who < kEmitters; ++who) EXPECT_EQ(statuses[who], kDone) << "emitter " << who;
  EXPECT_EQ(u16At(view, kOffUsedCount), 0);
  EXPECT_EQ(u8At(view, kOffSubscribers), kEmitters);
  for (std::size_t slot = 0; slot < kItems; ++slot) {
    EXPECT_EQ(u8At(view, usedOffset(slot)), 0) << "slot " << slot;
    EXPECT_EQ(u8At(view, sentOffset(slot)), 0) << "slot " << slot;
    EXPECT_EQ(holders[slot].load(), 0);
  }
  ::munmap(counts, sizeof(std::atomic<int>) * kSlotCount);
  ::munmap(view, size);
}

}  // namespace
}  // namespace tavelo::buffer
