// Process and thread snapshots: one contract run against /proc and against the
// fake, then the record bytes, the name cut and the sources that fail.

#include "platform/process_snapshot_internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process_snapshot_fake.h"
#include "platform/process_snapshot_proc.h"
#include "platform/thread_messages_internal.h"
#include "tests/platform/process_snapshot_support.h"
#include "tests/support/private_queue_directory.h"

namespace tavelo::platform {
namespace {

using testing::readProcesses;
using testing::readThreads;

// A thread added by a source: the owning process id and the thread id. An id of 0 reports a queue
// that could not be opened.
struct NewThread {
  std::uint32_t owner;
  std::uint32_t id;
};

// The running system: this test process is always listed. Message queues are
// looked for in a directory of the test's own, so that the programs of other
// tests that have queues open are not offered.
class ProcSource {
 public:
  // m_release is set under the mutex, then every parked thread is woken and joined. A std::thread
  // that is destroyed while still joinable ends the program, so the joins must come first.
  ~ProcSource() {
    {
      const std::lock_guard lock(m_mutex);
      m_release = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  ProcessSnapshots& source() { return m_proc; }
  // A thread of this process that lives until the end of the test.
  NewThread startThread() {
    // The promise lets startThread return only after the new thread has reported its id, so the
    // thread already exists when the caller takes a snapshot.
    std::promise<std::uint32_t> id;
    std::future<std::uint32_t> started = id.get_future();
    m_threads.emplace_back([this, &id] {
      // SYS_gettid gives the kernel's thread id, the number /proc lists, which
      // std::this_thread::get_id() does not give.
      id.set_value(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_release; });
    });
    return {static_cast<std::uint32_t>(::getpid()), started.get()};
  }
  // A thread of this process, not its first, that opens a message queue and
  // keeps it until the end of the test.
  NewThread openQueueOnNewThread() {
    startThread();  // a thread below the queue's in id, so ascending order alone would not put it first
    std::promise<std::uint32_t> id;
    std::future<std::uint32_t> opened = id.get_future();
    m_threads.emplace_back([this, &id] {
      SocketMessageQueues queues;
      // The SocketMessageQueues object stays on this thread's stack until release, so the queue
      // stays open for the whole test. 0 reports a failed open.
      id.set_value(queues.openQueue() ? currentThreadId() : 0);
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_release; });
    });
    return {static_cast<std::uint32_t>(::getpid()), opened.get()};
  }

 private:
  // Declared first, so the private queue directory exists for m_proc's whole life and outlives it.
  testing::PrivateQueueDirectory m_queues;
  ProcProcessSnapshots m_proc;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Guarded by m_mutex; it is the predicate every parked thread waits on.
  bool m_release = false;
  std::vector<std::thread> m_threads;
};

// A table given out of order, a process without threads, one whose main
// thread has ended and one with a thread id below its process id (ids wrapped).
class FakeSource {
 public:
  // Entries are scrambled by id and thread lists are unsorted, so the order comes from the
  // snapshot code. For process 9, given {12, 9, 10}, the contract expects 9, 10, 12. For 40, given
  // {41, 40, 38}, it expects 40, 38, 41.
  FakeSource() {
    m_fake.setProcesses({{.processId = 9, .parentProcessId = 1, .exeFile = "B.EXE", .threadIds = {12, 9, 10}},
                         {.processId = 4, .parentProcessId = 1, .exeFile = "a.exe", .threadIds = {5, 4}},
                         {.processId = 7, .parentProcessId = 4, .exeFile = "C.EXE", .threadIds = {}},
                         {.processId = 20, .parentProcessId = 4, .exeFile = "D.EXE", .threadIds = {23, 21}},
                         {.processId = 40, .parentProcessId = 4, .exeFile = "E.EXE", .threadIds = {41, 40, 38}}});
  }
  ProcessSnapshots& source() { return m_fake; }
  // Replaces the whole table with process 4 plus a thread 30. A snapshot opened before this call
  // must still show the old table.
  NewThread startThread() {
    m_processes = {{.processId = 4, .exeFile = "a.exe", .threadIds = {5, 4, 30}}};
    m_fake.setProcesses(m_processes);
    return {4, 30};
  }
  // Process 20 names thread 23 as its queue thread. The contract then expects process 20 first
  // with threads 23, 20, 21, and processes 4 and 9 after it in ascending order.
  NewThread openQueueOnNewThread() {
    m_processes = {{.processId = 4, .exeFile = "a.exe", .threadIds = {5, 4}},
                   {.processId = 9, .exeFile = "B.EXE", .threadIds = {12, 9, 10}},
                   {.processId = 20, .exeFile = "D.EXE", .threadIds = {23, 21, 20}, .queueThreadId = 23}};
    m_fake.setProcesses(m_processes);
    return {20, 23};
  }

 private:
  FakeProcessSnapshots m_fake;
  std::vector<OfferedProcess> m_processes;
};

template <typename Source>
class SnapshotContract : public ::testing::Test {
 protected:
  // The open-snapshot count is taken before the source is installed. The destructor uninstalls the
  // source while m_source still exists, then fails the test if any snapshot was left open.
  SnapshotContract() : m_openBefore(openSnapshotCount()) { setProcessSnapshots(&m_source.source()); }
  ~SnapshotContract() override {
    setProcessSnapshots(nullptr);
    EXPECT_EQ(openSnapshotCount(), m_openBefore) << "a snapshot was left open";
  }
  Source m_source;
  std::size_t m_openBefore;
};

using Sources = ::testing::Types<ProcSource, FakeSource>;
TYPED_TEST_SUITE(SnapshotContract, Sources);

// Reads both lists of one snapshot and checks how they line up: processes ascend by id, each name
// fits its array, and the threads follow in groups per process.
TYPED_TEST(SnapshotContract, ProcessesAscendEachWithItsThreadsMainThreadFirst) {
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  ASSERT_NE(snapshot, kInvalidSnapshot);
  const std::vector<PROCESSENTRY32> processes = readProcesses(snapshot);
  const std::vector<THREADENTRY32> threads = readThreads(snapshot);
  EXPECT_TRUE(CloseHandle(snapshot));
  ASSERT_FALSE(processes.empty());

  // Threads come grouped by owner, in the processes' order, each group as
  // large as its process's thread count.
  std::size_t t = 0;
  // `t` walks the thread list in step with the processes; each process uses up exactly
  // `threadCount` entries. Fake process 7 uses none.
  for (std::size_t p = 0; p < processes.size(); ++p) {
    const PROCESSENTRY32& process = processes[p];
    SCOPED_TRACE(process.szExeFile);
    if (p > 0) {
      // A strictly rising sequence also rules out a process listed twice.
      EXPECT_LT(processes[p - 1].th32ProcessID, process.th32ProcessID);
    }
    EXPECT_EQ(process.dwSize, sizeof(PROCESSENTRY32));
    // strnlen stops at kExeFileCapacity, so a name missing its zero is never read past the array.
    // A length equal to the capacity means there was no terminator.
    const std::size_t length = ::strnlen(process.szExeFile, kExeFileCapacity);
    EXPECT_GT(length, 0U);
    EXPECT_LT(length, kExeFileCapacity) << "the name is zero-terminated";
    for (std::uint32_t i = 0; i < process.threadCount; ++i, ++t) {
      ASSERT_LT(t, threads.size());
      const THREADENTRY32& thread = threads[t];
      EXPECT_EQ(thread.dwSize, sizeof(THREADENTRY32));
      EXPECT_EQ(thread.th32OwnerProcessID, process.th32ProcessID);
      // Any thread may come first, since a process whose main thread has ended (fake 20) starts
      // with its lowest remaining thread.
      if (i == 0) continue;
      const std::uint32_t previous = threads[t - 1].th32ThreadID;
      // After the main thread, the next only has to differ from it; 38 may follow 40 in fake
      // process 40. Otherwise the ids must rise, as 21 then 23 in process 20.
      if (previous == process.th32ProcessID) {
        EXPECT_NE(thread.th32ThreadID, process.th32ProcessID) << "the main thread comes once, first";
      } else {
        EXPECT_NE(thread.th32ThreadID, process.th32ProcessID) << "the main thread comes first";
        EXPECT_LT(previous, thread.th32ThreadID);
      }
    }
  }
  // A thread left over here would belong to no listed process.
  EXPECT_EQ(t, threads.size()) << "every thread belongs to a listed process";
}

// A process with an open queue goes first, even out of id order, and its queue thread goes ahead
// of its main thread.
TYPED_TEST(SnapshotContract, AProcessWithAMessageQueueComesFirstWithItsQueueThreadFirst) {
  const NewThread queue = this->m_source.openQueueOnNewThread();
  ASSERT_NE(queue.id, 0U);
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  const std::vector<PROCESSENTRY32> processes = readProcesses(snapshot);
  const std::vector<THREADENTRY32> threads = readThreads(snapshot);
  EXPECT_TRUE(CloseHandle(snapshot));

  // At least the owner plus one other process, and the queue thread, the main thread and one more
  // thread.
  ASSERT_GE(processes.size(), 2U);
  ASSERT_GE(threads.size(), 3U);
  EXPECT_EQ(processes[0].th32ProcessID, queue.owner);
  EXPECT_EQ(threads[0].th32ThreadID, queue.id) << "the queue's thread first";
  EXPECT_EQ(threads[1].th32ThreadID, queue.owner) << "then the main thread";
  // Starts at 2, because process 0 is the owner placed out of order.
  for (std::size_t p = 2; p < processes.size(); ++p) {
    EXPECT_LT(processes[p - 1].th32ProcessID, processes[p].th32ProcessID) << "the others ascend";
  }
  for (std::size_t p = 1; p < processes.size(); ++p) EXPECT_NE(processes[p].th32ProcessID, queue.owner);
}

// `before` is opened before the thread exists and `after` once it does. `holds` counts the thread
// only when it is found under the right owner.
TYPED_TEST(SnapshotContract, ASnapshotHoldsWhatRanWhenItWasOpened) {
  const SnapshotHandle before = CreateToolhelp32Snapshot(kSnapAll, 0);
  const NewThread added = this->m_source.startThread();
  const SnapshotHandle after = CreateToolhelp32Snapshot(kSnapAll, 0);

  const auto holds = [&](SnapshotHandle snapshot) {
    for (const THREADENTRY32& thread : readThreads(snapshot)) {
      if (thread.th32ThreadID == added.id) return thread.th32OwnerProcessID == added.owner;
    }
    return false;
  };
  EXPECT_FALSE(holds(before));
  EXPECT_TRUE(holds(after));
  // Reading `before` again must still miss the thread, so the lists are fixed when a snapshot is
  // opened, not when it is read.
  EXPECT_FALSE(holds(before)) << "reading again does not refresh";
  EXPECT_TRUE(CloseHandle(before));
  EXPECT_TRUE(CloseHandle(after));
}

// 296 and 28 are the record sizes that RecordsReadBackByteForByte compares against. Each loop
// tries zero, one below and one above its own size, and the other record's size. A refused call
// must not write: the marker 0xABCD and the zero thread id stay as they were.
TYPED_TEST(SnapshotContract, EachCallChecksTheSizeFieldAndLeavesARefusedRecordAlone) {
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  for (const std::uint32_t size : {0U, 295U, 297U, 28U}) {
    PROCESSENTRY32 process{};
    process.dwSize = size;
    process.th32ProcessID = 0xABCD;
    EXPECT_FALSE(Process32First(snapshot, &process)) << size;
    EXPECT_FALSE(Process32Next(snapshot, &process)) << size;
    EXPECT_EQ(process.th32ProcessID, 0xABCDU);
  }
  for (const std::uint32_t size : {0U, 27U, 29U, 296U}) {
    THREADENTRY32 thread{};
    thread.dwSize = size;
    EXPECT_FALSE(Thread32First(snapshot, &thread)) << size;
    EXPECT_FALSE(Thread32Next(snapshot, &thread)) << size;
    EXPECT_EQ(thread.th32ThreadID, 0U);
  }
  EXPECT_FALSE(Process32First(snapshot, nullptr));
  EXPECT_FALSE(Thread32First(snapshot, nullptr));
  // A full read still works, so the refused calls neither moved the position nor closed the
  // snapshot.
  EXPECT_FALSE(readProcesses(snapshot).empty()) << "the refused calls broke nothing";
  EXPECT_TRUE(CloseHandle(snapshot));
}

// Next before any First starts at the first record. `process` is copied from `first` while that
// copy is still blank, so it already carries a valid dwSize.
TYPED_TEST(SnapshotContract, FirstRewindsAndNextStopsAfterTheLast) {
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  PROCESSENTRY32 first{};
  first.dwSize = sizeof first;
  PROCESSENTRY32 process = first;
  ASSERT_TRUE(Process32Next(snapshot, &first)) << "Next before First reads the first";
  std::size_t count = 1;
  while (Process32Next(snapshot, &process)) ++count;
  const PROCESSENTRY32 last = process;
  // One more Next past the end must fail again, and the memcmp shows the record was left byte for
  // byte.
  EXPECT_FALSE(Process32Next(snapshot, &process));
  EXPECT_EQ(std::memcmp(&process, &last, sizeof last), 0) << "a failed call leaves the record";

  // First goes back to the start, giving the same bytes as the first read. readAll starts with
  // First, so a full re-read finds `count` records.
  ASSERT_TRUE(Process32First(snapshot, &process));
  EXPECT_EQ(std::memcmp(&process, &first, sizeof first), 0);
  EXPECT_EQ(readProcesses(snapshot).size(), count);

  const std::vector<THREADENTRY32> threads = readThreads(snapshot);
  EXPECT_EQ(readThreads(snapshot).size(), threads.size());
  EXPECT_TRUE(CloseHandle(snapshot));
}

// The count rises by one on open and falls back on close. A second close of the same handle fails,
// and so do all four readers on the closed handle, on kInvalidSnapshot and on 0.
TYPED_TEST(SnapshotContract, AClosedOrUnknownHandleAnswersFalse) {
  const std::size_t open = openSnapshotCount();
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  ASSERT_NE(snapshot, kInvalidSnapshot);
  EXPECT_NE(snapshot, 0);
  EXPECT_EQ(openSnapshotCount(), open + 1);
  EXPECT_TRUE(CloseHandle(snapshot));
  EXPECT_EQ(openSnapshotCount(), open);
  EXPECT_FALSE(CloseHandle(snapshot));
  for (const SnapshotHandle handle : {snapshot, kInvalidSnapshot, SnapshotHandle{0}}) {
    PROCESSENTRY32 process{};
    process.dwSize = sizeof process;
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    EXPECT_FALSE(Process32First(handle, &process));
    EXPECT_FALSE(Thread32First(handle, &thread));
    EXPECT_FALSE(Process32Next(handle, &process));
    EXPECT_FALSE(Thread32Next(handle, &thread));
  }
}

// Flags pick which lists hold records. Module or heap-list flags alone give a valid snapshot with
// both lists empty, and the two rows with an extra bit expect no snapshot at all.
TYPED_TEST(SnapshotContract, FlagsChooseWhatASnapshotLists) {
  struct Row {
    std::uint32_t flags;
    bool valid, processes, threads;
  };
  constexpr std::array<Row, 7> kRows = {{
      {kSnapAll, true, true, true},
      {kSnapProcess | kSnapThread | kSnapInherit, true, true, true},
      {kSnapProcess, true, true, false},
      {kSnapThread, true, false, true},
      {kSnapModule | kSnapHeapList, true, false, false},
      {0x10, false, false, false},
      {kSnapAll | 0x100, false, false, false},
  }};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.flags);
    const SnapshotHandle snapshot = CreateToolhelp32Snapshot(row.flags, 0);
    EXPECT_EQ(snapshot != kInvalidSnapshot, row.valid);
    // On an invalid handle First fails, so readAll returns an empty vector. One loop therefore
    // covers valid and invalid rows, and CloseHandle succeeds only for valid ones.
    EXPECT_EQ(!readProcesses(snapshot).empty(), row.processes);
    EXPECT_EQ(!readThreads(snapshot).empty(), row.threads);
    EXPECT_EQ(CloseHandle(snapshot), row.valid);
  }
}

// Installs the fake without the open-count check that SnapshotContract makes.
class FakeSnapshotTest : public ::testing::Test {
 protected:
  FakeSnapshotTest() { setProcessSnapshots(&m_fake); }
  ~FakeSnapshotTest() override { setProcessSnapshots(nullptr); }
  FakeProcessSnapshots m_fake;
};

// Filling the records with 0xEE before reading means every byte, padding included, must have been
// written. The memcmp fails if any byte keeps the fill or differs from the expected tables.
TEST_F(FakeSnapshotTest, RecordsReadBackByteForByte) {
  m_fake.setProcesses({{.processId = 0x1234, .parentProcessId = 0x22, .exeFile = "AB", .threadIds = {0x1240, 0x1234}}});
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  PROCESSENTRY32 process;
  std::memset(&process, 0xEE, sizeof process);
  process.dwSize = sizeof process;
  THREADENTRY32 thread;
  std::memset(&thread, 0xEE, sizeof thread);
  thread.dwSize = sizeof thread;
  // Thread32First must give the main thread, even though threadIds lists it second, as the
  // contract requires.
  ASSERT_TRUE(Process32First(snapshot, &process));
  ASSERT_TRUE(Thread32First(snapshot, &thread));
  EXPECT_TRUE(CloseHandle(snapshot));

  std::array<std::uint8_t, 296> processBytes{};
  processBytes[0] = 0x28;  // 296
  processBytes[1] = 0x01;
  processBytes[8] = 0x34;  // th32ProcessID
  processBytes[9] = 0x12;
  processBytes[20] = 2;     // threads
  processBytes[24] = 0x22;  // parent
  processBytes[36] = 'A';
  processBytes[37] = 'B';
  EXPECT_EQ(std::memcmp(&process, processBytes.data(), sizeof process), 0);

  const std::array<std::uint8_t, 28> threadBytes = {0x1C, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0x34, 0x12,
                                                    0,    0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0,    0};
  EXPECT_EQ(std::memcmp(&thread, threadBytes.data(), sizeof thread), 0);
}

// Of the 300 characters, only the first 259 are kept, followed by the zero. The 'L' at index 258
// shows that the last kept character is the 259th.
TEST_F(FakeSnapshotTest, NamesAreCutTo259CharactersAndAZero) {
  std::string name(300, 'n');
  name[258] = 'L';
  m_fake.setProcesses({{.processId = 5, .exeFile = name, .threadIds = {5}}});
  const SnapshotHandle snapshot = CreateToolhelp32Snapshot(kSnapAll, 0);
  const std::vector<PROCESSENTRY32> processes = readProcesses(snapshot);
  CloseHandle(snapshot);
  ASSERT_EQ(processes.size(), 1U);
  EXPECT_EQ(std::string(processes[0].szExeFile), name.substr(0, 259));
  EXPECT_EQ(processes[0].szExeFile[258], 'L');
}

// snapshotsTaken() equal to 1 shows the call still asked the unavailable source. A source that
// throws also yields kInvalidSnapshot, so the exception does not leave CreateToolhelp32Snapshot.
TEST_F(FakeSnapshotTest, ASourceThatCannotListGivesNoSnapshot) {
  m_fake.setUnavailable(true);
  EXPECT_EQ(CreateToolhelp32Snapshot(kSnapAll, 0), kInvalidSnapshot);
  EXPECT_EQ(m_fake.snapshotsTaken(), 1);

  class ThrowingSource final : public ProcessSnapshots {
   public:
    Result<std::vector<OfferedProcess>> take() override { throw std::runtime_error("broken"); }
  } throwing;
  setProcessSnapshots(&throwing);
  EXPECT_EQ(CreateToolhelp32Snapshot(kSnapAll, 0), kInvalidSnapshot);
}

// `link` is the target of a process's executable link; `expected` is the name that exeNameFromLink
// derives from it.
struct LinkRow {
  const char* name;
  std::string_view link;
  std::string_view expected;
};

// The name is the last path component. " (deleted)" is dropped only at the end of the link, never
// inside the name. "/" gives an empty name, and conversion follows the same Windows-1252 rules as
// the child-name rows.
constexpr std::array<LinkRow, 6> kLinkRows = {{
    {"PlainPath", "/usr/bin/sleep", "sleep"},
    {"RemovedFile", "/tmp/x/caf\xC3\xA9 (deleted)", "caf\xE9"},
    {"DeletedInsideTheName", "/tmp/a (deleted) b", "a (deleted) b"},
    {"OutsideWindows1252", "/opt/\xE6\x97\xA5\xE2\x82\xAC", "?\x80"},
    {"NotUtf8KeptAsBytes", "/opt/\xE9t\xE9", "\xE9t\xE9"},
    {"RootOnly", "/", ""},
}};

class ExeNameFromLink : public ::testing::TestWithParam<LinkRow> {};

TEST_P(ExeNameFromLink, GivesTheFileNameInWindows1252) {
  EXPECT_EQ(exeNameFromLink(GetParam().link), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Links, ExeNameFromLink, ::testing::ValuesIn(kLinkRows),
                         [](const ::testing::TestParamInfo<LinkRow>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo::platform
