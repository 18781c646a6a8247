// Reported records per second: traced failures whose records go through the
// error messenger to the real error server (tavelo-errserver, which writes
// each to its own log file and prints it), against the same failures
// reported to the program's own log file (Route 1), in one run. A batch
// through the messenger is timed until the server's log file holds all of
// it. The emitting thread's CPU time per record is a counter of both, and
// the server's CPU time per record one of the first.
//
// Runs under a private session bus with the real mapping server, which this
// program starts and stops itself, in a temporary directory of its own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tavelo/errors/error_record.h>
#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include <tavelo/messaging/library_units.h>
#include "lib/errors/log_file.h"
#include "lib/messaging/u_error_internal.h"
#include "platform/thread_messages_internal.h"
#include "tests/support/counting_message_boxes.h"
#include "tests/support/mapping_server.h"
#include "tests/support/private_queue_directory.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temporary_directory.h"

extern char** environ;

namespace {

using namespace tavelo;
using namespace std::chrono_literals;

constexpr int kBatch = 2000;  // records per timed iteration
constexpr const char* kServerLog = "received.LOG";

std::int64_t threadCpuNs() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

std::uintmax_t fileSize(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

// One traced failure reported by the record's route.
void reportFailure(errors::TError& rec, std::uint16_t n) {
  const std::uint8_t saved = errors::FErrEnter(&rec, "BenchFailure");
  errors::FErrLeave(saved, &rec, errors::kCodeResource, n, "bench");
}

errors::TError benchRecord(std::uint8_t route) {
  errors::TError rec{};
  errors::PErrInit(&rec, "", "U_BENCH");
  rec.Route = route;
  return rec;
}

// CPU time a process has used so far (user and system), in nanoseconds; 0
// when it cannot be read.
double processCpuNs(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return 0;
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
  const char* after = read ? std::strrchr(line, ')') : nullptr;
  unsigned long user = 0;
  unsigned long system = 0;
  if (after == nullptr ||
      std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) {
    return 0;
  }
  return static_cast<double>(user + system) * 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t g_serverPid = -1;

// Times batches of records of `route`; `delivered` waits until a batch is
// where it goes and says whether it got there.
template <typename Delivered>
void timeBatches(benchmark::State& state, std::uint8_t route, Delivered delivered) {
  errors::TError rec = benchRecord(route);
  const std::string ownLog(errors::logFileName(rec).view());
  double emitterNs = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t cpuBefore = threadCpuNs();
    for (int i = 0; i < kBatch; ++i) reportFailure(rec, static_cast<std::uint16_t>(i));
    emitterNs += static_cast<double>(threadCpuNs() - cpuBefore);
    if (!delivered()) {
      state.SkipWithError("the records did not all arrive");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    // Emptied between batches, untimed.
    std::filesystem::remove(ownLog);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (state.iterations() > 0) {
    state.counters["emitter_cpu_ns"] = emitterNs / (static_cast<double>(state.iterations()) * kBatch);
  }
}

void BM_ReportsThroughTheMessenger(benchmark::State& state) {
  const testing::CountingBoxes boxes;  // counted, never shown
  const std::string ownLog(errors::logFileName(benchRecord(0)).view());
  std::uintmax_t fallbacks = 0;
  const double serverCpuBefore = processCpuNs(g_serverPid);
  timeBatches(state, 0, [&] {
    // Records that could not be handed over went to the own log file.
    const std::uintmax_t inOwnLog = fileSize(ownLog.c_str()) / errors::kErrorRecordSize;
    fallbacks += inOwnLog;
    const std::uintmax_t expected = (kBatch - inOwnLog) * errors::kErrorRecordSize;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fileSize(kServerLog) < expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20us);
    }
    // The server is idle again: its file is emptied with the batch's.
    std::filesystem::remove(kServerLog);
    return true;
  });
  state.counters["fallbacks"] = static_cast<double>(fallbacks);
  if (state.iterations() > 0) {
    state.counters["server_cpu_ns"] =
        (processCpuNs(g_serverPid) - serverCpuBefore) / (static_cast<double>(state.iterations()) * kBatch);
  }
  state.counters["boxes"] = boxes.total();
}

void BM_ReportsToTheLogFile(benchmark::State& state) {
  timeBatches(state, errors::RouteFile, [] { return true; });
}

BENCHMARK(BM_ReportsThroughTheMessenger)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReportsToTheLogFile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The error server, its standard output thrown away, ended with SIGTERM.
class ErrorServer {
 public:
  ErrorServer() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {TAVELO_ERRSERVER_PATH, "--log", kServerLog};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    g_serverPid = m_pid;
  }
  ~ErrorServer() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  ErrorServer(const ErrorServer&) = delete;
  ErrorServer& operator=(const ErrorServer&) = delete;

 private:
  pid_t m_pid = -1;
};

}  // namespace

int main(int argc, char** argv) {
  testing::TemporaryDirectory work("tavelo-bench");
  work.enter();
  // A session of its own where possible, so that the server announces to this
  // program only; and a bus and mapping server of its own.
  ::setsid();
  int status = 1;
  {
    // Queues in a directory of its own: no other program of the user with a
    // queue open is announced to.
    const testing::PrivateQueueDirectory queues;
    testing::PrivateSessionBus bus;
    testing::MappingServer korvane(TAVELO_KORVANE_PATH);
    if (!bus.running() || !korvane.answers()) {
      std::fprintf(stderr, "no private session bus or mapping server: %s\n", bus.failure().c_str());
    } else {
      lib::startLibrary();
      (void)platform::openApplicationQueue();
      messaging::VGErrMsgHook = true;
      messaging::PSetErrMsgHook();
      ErrorServer server;
      platform::runMessageLoop([] { return messaging::VGErrMsg->_Linked; }, std::chrono::steady_clock::now() + 10s);
      if (!messaging::VGErrMsg->_Linked) {
        std::fprintf(stderr, "the error server did not link\n");
      } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
      }
      platform::setApplicationMessageHandler({});
      lib::stopLibrary();
    }
  }
  return status;
}
