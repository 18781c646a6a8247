// Appending one error record to the log file (open, lock, measure and check
// the owner, the file-size limit guard, write, close) against the plain
// open(O_APPEND) + write + close of 720 bytes, and against the floor of any
// append that keeps concurrent writers from writing over each other's records
// and a torn tail: open, lock, measure, write at the measured end, close.
// Goal: FErrToFile at most 1.4 times the time of the plain append.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <tavelo/errors/error_record.h>
#include "lib/errors/log_file.h"
#include "tests/support/temporary_directory.h"

namespace {

using tavelo::errors::TError;

constexpr int kRecordsPerFile = 4096;  // the file is emptied now and then, untimed

// Runs the benchmarks in a private temporary directory.
struct BenchDir : tavelo::testing::TemporaryDirectory {
  BenchDir() : TemporaryDirectory("tavelo-bench") { enter(); }
};

TError benchRecord() {
  TError rec{};
  tavelo::errors::PErrInit(&rec, "", "U_BUFFER");
  rec.ExeName.assign("BENCH");
  rec.Code = 8;
  return rec;
}

void emptyLog(benchmark::State& state, const char* name) {
  state.PauseTiming();
  std::filesystem::remove(name);
  state.ResumeTiming();
}

void BM_FErrToFile(benchmark::State& state) {
  BenchDir dir;
  TError rec = benchRecord();
  int n = 0;
  for (auto _ : state) {
    if (!tavelo::errors::FErrToFile(&rec)) state.SkipWithError("FErrToFile failed");
    if (++n % kRecordsPerFile == 0) emptyLog(state, "BENCH.LOG");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainAppend(benchmark::State& state) {
  BenchDir dir;
  const TError rec = benchRecord();
  int n = 0;
  for (auto _ : state) {
    const int fd = ::open("PLAIN.LOG", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec)) {
      state.SkipWithError("plain append failed");
    }
    ::close(fd);
    if (++n % kRecordsPerFile == 0) emptyLog(state, "PLAIN.LOG");
  }
  state.SetItemsProcessed(state.iterations());
}

// The system calls a locked append cannot do without, and nothing else: no
// owner check, no file-size limit guard, no message.
void BM_LockedAppendFloor(benchmark::State& state) {
  BenchDir dir;
  const TError rec = benchRecord();
  int n = 0;
  for (auto _ : state) {
    const int fd = ::open("LOCKED.LOG", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 ||
        ::pwrite(fd, &rec, sizeof rec, st.st_size - st.st_size % static_cast<off_t>(sizeof rec)) !=
            static_cast<ssize_t>(sizeof rec)) {
      state.SkipWithError("locked append failed");
    }
    ::close(fd);
    if (++n % kRecordsPerFile == 0) emptyLog(state, "LOCKED.LOG");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainAppend)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_LockedAppendFloor)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_FErrToFile)->Repetitions(5)->DisplayAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
