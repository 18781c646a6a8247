// One task list refresh (PListTask: a thread snapshot and a process snapshot of
// the running system) against the floor of any scan of /proc: list /proc and
// read each process's status file and thread directory once.
// Goal: PListTask within 1.5 times the floor and under 2 ms.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include <tavelo/errors/error_record.h>
#include <tavelo/messaging/task_list.h>
#include "lib/messaging/task_list_unit.h"
#include "platform/process_snapshot_internal.h"

namespace {

using tavelo::messaging::TCTaskList;

void BM_BareScan(benchmark::State& state) {
  std::array<char, 4096> buffer;
  std::size_t processes = 0;
  for (auto _ : state) {
    processes = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
      state.SkipWithError("/proc cannot be listed");
      break;
    }
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      const std::string dir = std::string("/proc/") + entry->d_name;
      const int status = ::open((dir + "/status").c_str(), O_RDONLY | O_CLOEXEC);
      if (status >= 0) {
        benchmark::DoNotOptimize(::read(status, buffer.data(), buffer.size()));
        ::close(status);
      }
      if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
        while (const dirent* task = ::readdir(tasks)) benchmark::DoNotOptimize(task);
        ::closedir(tasks);
      }
      ++processes;
    }
    ::closedir(proc);
  }
  state.counters["processes"] = static_cast<double>(processes);
}

void BM_PListTask(benchmark::State& state) {
  tavelo::errors::PErrInit(&tavelo::messaging::VGTaskUnitErr, "", tavelo::messaging::kTaskListUnitName);
  TCTaskList list;
  list.FInit(1, 0, tavelo::errors::RouteFile);
  for (auto _ : state) {
    list.PListTask();
    benchmark::DoNotOptimize(list._NbProcess);
  }
  if (list._Err.Code != 0) state.SkipWithError("PListTask failed");
  state.counters["listed"] = list._NbProcess;
  state.counters["threads"] = list._NbThread;
}

// One snapshot, opened and closed: half of what a refresh takes.
void BM_Snapshot(benchmark::State& state) {
  for (auto _ : state) {
    const tavelo::platform::SnapshotHandle snapshot =
        tavelo::platform::CreateToolhelp32Snapshot(tavelo::platform::kSnapAll, 0);
    benchmark::DoNotOptimize(snapshot);
    tavelo::platform::CloseHandle(snapshot);
  }
}

BENCHMARK(BM_BareScan)->Repetitions(5)->DisplayAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PListTask)->Repetitions(5)->DisplayAggregatesOnly()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Snapshot)->Repetitions(5)->DisplayAggregatesOnly()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
