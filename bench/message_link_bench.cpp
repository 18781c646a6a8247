// Items from an emitter process to a receiver process through the message
// manager (a shared buffer of 78 items of 720 bytes, one item notice per
// item), against the same number of 720-byte records sent over a plain Unix
// datagram socket between two processes; and the time from a receiver's
// set-up (mapping, registration, announcement) to the emitter linked.
// Both run under a private session bus with the real mapping server, which
// this program starts and stops itself.
// Goals: items at least 1.0 times the socket's rate; announcement to link
// under 10 ms.
//
// The receivers are this program started again: "--manager-receiver" and
// "--socket-receiver" (see receiverMain).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tavelo/errors/error_record.h>
#include <tavelo/errors/outcome_codes.h>
#include <tavelo/messaging/library_units.h>
#include "lib/messaging/gest_msg_internal.h"
#include "platform/automation_internal.h"
#include "platform/message_boxes.h"
#include "platform/sys_io_internal.h"
#include "platform/thread_messages_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/private_queue_directory.h"
#include "tests/support/private_session_bus.h"

extern char** environ;

namespace {

using namespace tavelo;
using namespace std::chrono_literals;

constexpr std::uint16_t kItemSize = 720;
constexpr std::uint8_t kKind = 2;
constexpr std::uint16_t kItems = 78;  // 78 * 720 + 8819 = 64979, the most under 65535
constexpr int kBatch = 20000;         // items or records per timed iteration

class BenchMsg final : public messaging::TCGestMsg {
 public:
  BenchMsg() : TCGestMsg(nullptr) {}
  std::uint16_t FItemSize() override { return kItemSize; }
  std::uint8_t FMsgKind() override { return kKind; }
};

// Boxes are counted, never shown.
class QuietBoxes final : public platform::MessageBoxes {
 public:
  void showPlain(std::string_view) override { ++shown; }
  platform::BoxAnswer askConfirm(std::string_view) override { return platform::BoxAnswer::Cancel; }
  void showErrorReport(std::string_view) override { ++shown; }
  void showFatal(std::string_view) override { ++shown; }
  long shown = 0;
};

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// CPU time this process has used, in nanoseconds.
std::int64_t processCpuNs() {
  timespec used{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return std::int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

// What each receiver does with a record: reads every byte.
unsigned consume(const std::byte* record) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kItemSize; ++i) sum += std::to_integer<unsigned>(record[i]);
  return sum;
}

void writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done <= 0) return;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
}

// Reads exactly `size` bytes within `limit`; false otherwise.
bool readAll(int fd, void* data, std::size_t size, std::chrono::milliseconds limit) {
  auto* bytes = static_cast<char*>(data);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (size > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t done = ::read(fd, bytes, size);
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

// ---- the receivers, in their own processes ----

void stopOnSignal(int) { platform::requestMessageLoopStop(); }

// --manager-receiver NAME FD: a receiver of kind 2 that writes its set-up's
// start time to FD, announces, writes its CPU time so far, then frees every
// item it is told of and writes its CPU time after each kBatch items, until
// SIGTERM (8-byte nanosecond counts).
int managerReceiver(const char* name, int fd) {
  lib::startLibrary();
  QuietBoxes boxes;
  platform::setMessageBoxes(&boxes);
  if (!platform::openApplicationQueue()) return 3;
  BenchMsg rx;
  rx.Name = "VGBench";
  long taken = 0;
  unsigned sink = 0;
  platform::setApplicationMessageHandler([&](platform::ThreadMessage& m, bool& handled) {
    if (m.message != messaging::kMsgItemNotice) return;
    handled = true;
    const auto slot = static_cast<std::uint16_t>(m.wParam);
    const std::span<std::byte> item = rx._Buffer.itemAt(slot);
    if (item.size() == kItemSize) sink += consume(item.data());
    rx._Buffer.FKillItem(slot);
    if (++taken % kBatch == 0) {
      const std::int64_t cpu = processCpuNs();
      writeAll(fd, &cpu, sizeof cpu);
    }
  });
  const std::int64_t start = monotonicNs();
  writeAll(fd, &start, sizeof start);
  rx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, kItems, name);
  if (rx._Handle == 0) return 4;
  const std::int64_t cpu = processCpuNs();
  writeAll(fd, &cpu, sizeof cpu);
  platform::runMessageLoop({});
  platform::setApplicationMessageHandler({});
  platform::setMessageBoxes(nullptr);
  benchmark::DoNotOptimize(sink);
  return 0;
}

// --socket-receiver NAME FD: binds a datagram socket at the abstract NAME,
// writes its CPU time so far to FD, then reads 720-byte records and writes its
// CPU time after each kBatch records, until SIGTERM.
int socketReceiver(const char* name, int fd) {
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  std::memcpy(address.sun_path + 1, name, length);
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
    return 3;
  }
  const std::int64_t baseline = processCpuNs();
  writeAll(fd, &baseline, sizeof baseline);
  std::byte record[kItemSize];
  long taken = 0;
  unsigned sink = 0;
  for (;;) {
    const ssize_t got = platform::sys::retryOnEintr([&] { return ::recv(sock, record, sizeof record, 0); });
    if (got < 0) return 4;
    if (got == static_cast<ssize_t>(kItemSize)) sink += consume(record);
    benchmark::DoNotOptimize(sink);
    if (++taken % kBatch == 0) {
      const std::int64_t cpu = processCpuNs();
      writeAll(fd, &cpu, sizeof cpu);
    }
  }
}

// ---- the emitting side ----

// A receiver process of this program, killed and reaped at the end.
class Receiver {
 public:
  Receiver(const char* mode, const std::string& name) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    m_fd = fds[0];
    const std::string fd = std::to_string(fds[1]);
    // The program's own path, read from the link: run under a profiler, the
    // receiver is then this program again, not the profiler's executable.
    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) self = "/proc/self/exe";
    std::vector<std::string> args = {self, mode, name, fd};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    ::close(fds[1]);
  }
  ~Receiver() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 500 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) ::usleep(2000);
      if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
      }
    }
    if (m_fd >= 0) ::close(m_fd);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  [[nodiscard]] bool started() const { return m_pid > 0; }
  // A minute: a batch takes a few milliseconds, but under a profiler seconds.
  bool read(void* data, std::size_t size) { return readAll(m_fd, data, size, 60s); }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
};

std::string uniqueName(const char* prefix) {
  static int counter = 0;
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// An emitter whose hook the application's handler calls, noting when the
// announcement arrived and when it was linked.
struct Emitter {
  Emitter() {
    tx.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleEmitter, kItems, "BENCH");
    platform::setApplicationMessageHandler([this](platform::ThreadMessage& m, bool& handled) {
      const std::int64_t arrived = monotonicNs();
      tx.PAppMessage(m, handled);
      if (tx._Linked && linkedAt == 0) {
        announcedAt = arrived;
        linkedAt = monotonicNs();
      }
    });
  }
  ~Emitter() { platform::setApplicationMessageHandler({}); }

  bool waitForLink() {
    platform::runMessageLoop([this] { return tx._Linked; }, std::chrono::steady_clock::now() + 60s);
    return tx._Linked;
  }

  BenchMsg tx;
  std::int64_t announcedAt = 0;
  std::int64_t linkedAt = 0;
};

std::int64_t threadCpuNs() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

// Times batches of kBatch records: `sendBatch` sends one batch, then the
// receiver's report of its CPU time closes it (`receiverCpu`: its last report
// before). Wall time per batch, and as counters the CPU time per record of
// each side (the emitting thread, the whole receiver).
template <typename SendBatch>
void timeBatches(benchmark::State& state, Receiver& receiver, std::int64_t receiverCpu, SendBatch sendBatch) {
  double emitterNs = 0;
  double receiverNs = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t cpuBefore = threadCpuNs();
    sendBatch();
    emitterNs += static_cast<double>(threadCpuNs() - cpuBefore);
    std::int64_t cpuAfter = 0;
    if (!receiver.read(&cpuAfter, sizeof cpuAfter)) {
      state.SkipWithError("the receiver did not take the batch");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    receiverNs += static_cast<double>(cpuAfter - receiverCpu);
    receiverCpu = cpuAfter;
  }
  const double records = static_cast<double>(state.iterations()) * kBatch;
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (records > 0) {
    state.counters["emitter_cpu_ns"] = emitterNs / records;
    state.counters["receiver_cpu_ns"] = receiverNs / records;
  }
}

void BM_ManagerItems(benchmark::State& state) {
  Emitter emitter;
  Receiver receiver("--manager-receiver", uniqueName("BENCH"));
  std::int64_t start = 0;
  std::int64_t receiverCpu = 0;
  if (!receiver.started() || !receiver.read(&start, sizeof start) || !emitter.waitForLink() ||
      !receiver.read(&receiverCpu, sizeof receiverCpu)) {
    state.SkipWithError("no link");
    return;
  }
  QuietBoxes boxes;
  platform::setMessageBoxes(&boxes);
  long full = 0;
  long undelivered = 0;
  std::uint32_t n = 0;
  timeBatches(state, receiver, receiverCpu, [&] {
    for (int i = 0; i < kBatch; ++i) {
      void* item = nullptr;
      while ((item = emitter.tx.FGetItem()) == nullptr) {
        ++full;
        std::this_thread::yield();
      }
      std::memset(item, static_cast<int>(n & 0xFF), kItemSize);
      std::memcpy(item, &n, sizeof n);
      ++n;
      if (!emitter.tx.FPostItem()) {
        ++undelivered;  // the receiver fell behind past the post's bound: again
        --i;
      }
    }
  });
  platform::setMessageBoxes(nullptr);
  state.counters["full_waits"] = static_cast<double>(full);
  state.counters["undelivered"] = static_cast<double>(undelivered);
}

void BM_SocketRecords(benchmark::State& state) {
  const std::string name = uniqueName("tavelo-bench-");
  Receiver receiver("--socket-receiver", name);
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // The receiver binds its name before it reports: wait for that, then connect.
  std::int64_t receiverCpu = 0;
  if (!receiver.started() || !receiver.read(&receiverCpu, sizeof receiverCpu) ||
      ::connect(sock, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    state.SkipWithError("no socket receiver");
    ::close(sock);
    return;
  }
  std::byte record[kItemSize];
  std::uint32_t n = 0;
  timeBatches(state, receiver, receiverCpu, [&] {
    for (int i = 0; i < kBatch; ++i) {
      std::memset(record, static_cast<int>(n & 0xFF), kItemSize);
      std::memcpy(record, &n, sizeof n);
      ++n;
      if (::send(sock, record, kItemSize, 0) != static_cast<ssize_t>(kItemSize)) state.SkipWithError("send failed");
    }
  });
  ::close(sock);
}

// From the receiver's start of set-up (mapping, registration with the server,
// task list, announcement) to the emitter linked; the emitter's own part (two
// server calls, the mapping, the subscription) as a counter.
void BM_AnnouncementToLink(benchmark::State& state) {
  double emitterPart = 0;
  for (auto _ : state) {
    Emitter emitter;
    Receiver receiver("--manager-receiver", uniqueName("BENCH"));
    std::int64_t start = 0;
    if (!receiver.started() || !receiver.read(&start, sizeof start) || !emitter.waitForLink()) {
      state.SkipWithError("no link");
      break;
    }
    state.SetIterationTime(static_cast<double>(emitter.linkedAt - start) / 1e9);
    emitterPart += static_cast<double>(emitter.linkedAt - emitter.announcedAt) / 1e6;
  }
  state.counters["emitter_ms"] = benchmark::Counter(emitterPart, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ManagerItems)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SocketRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AnnouncementToLink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// Whether the mapping server's object can be created within ten seconds.
bool serverAnswers() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (platform::automation().createObject("KorvaneHub")) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--manager-receiver") == 0) {
    ::signal(SIGTERM, &stopOnSignal);
    return managerReceiver(argv[2], std::atoi(argv[3]));
  }
  if (argc == 4 && std::strcmp(argv[1], "--socket-receiver") == 0) {
    return socketReceiver(argv[2], std::atoi(argv[3]));
  }

  // A session of its own where possible, so that the receivers announce to
  // this program and its children only; and a bus and server of its own.
  ::setsid();
  // Queues in a directory of its own, so that no other program of the user
  // that has a queue open is announced to.
  const testing::PrivateQueueDirectory queues;
  testing::PrivateSessionBus bus;
  if (!bus.running()) {
    std::fprintf(stderr, "no private session bus: %s\n", bus.failure().c_str());
    return 1;
  }
  testing::ChildProcess server({TAVELO_KORVANE_PATH});
  if (!serverAnswers()) {
    std::fprintf(stderr, "the mapping server did not answer\n");
    return 1;
  }
  lib::startLibrary();
  if (!platform::openApplicationQueue()) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lib::stopLibrary();
  return 0;
}
