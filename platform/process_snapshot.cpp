/*
 * Serves Toolhelp-style process and thread snapshots from a swappable source, which is /proc
 * unless setProcessSnapshots installs another. CreateToolhelp32Snapshot takes the offered
 * processes, orders them and their threads, and keeps the records under a new handle in a map
 * guarded by g_mutex. The First and Next calls read through readRecord, which keeps one cursor per
 * kind of record. CloseHandle drops the snapshot, and openSnapshotCount reports how many remain.
 */
#include "platform/process_snapshot_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/process_snapshot_proc.h"

namespace tavelo::platform {
namespace {

constexpr std::uint32_t kKnownFlags = kSnapAll | kSnapInherit;

struct Snapshot {
  bool hasProcesses = false;
  bool hasThreads = false;
  std::vector<PROCESSENTRY32> processes;
  std::vector<THREADENTRY32> threads;
  std::size_t nextProcess = 0;
  std::size_t nextThread = 0;
};

ProcessSnapshots* g_source = nullptr;

std::mutex g_mutex;  // guards the two below
std::map<SnapshotHandle, Snapshot> g_open;
SnapshotHandle g_lastHandle = 0;  // handles count up from 1: never 0 or kInvalidSnapshot

// The queue's thread first, then the main thread, the others in ascending id;
// duplicates dropped.
void orderThreads(std::uint32_t processId, std::uint32_t queueThreadId, std::vector<std::uint32_t>& ids) {
  // Rank 0 goes to the queue's thread, 1 to the thread whose id equals the process id, and 2 to
  // the rest: for process 9 with threads {12, 9} and no queue thread, the order is 9, 12.
  const auto rank = [&](std::uint32_t id) { return id == queueThreadId ? 0 : id == processId ? 1 : 2; };
  std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a < b;
  });
  // Equal ids always share a rank, so sorting makes duplicates adjacent for std::unique.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

Snapshot buildSnapshot(std::vector<OfferedProcess> offered, std::uint32_t flags) {
  // The processes that can take a message first, so that the library's
  // tables of 30 never leave one out for another that cannot.
  std::sort(offered.begin(), offered.end(), [](const OfferedProcess& a, const OfferedProcess& b) {
    // For processes 9 and 4 without queue threads this gives 4 then 9; a process with a queue
    // thread comes before both, whatever its id.
    if ((a.queueThreadId != 0) != (b.queueThreadId != 0)) return a.queueThreadId != 0;
    return a.processId < b.processId;
  });
  Snapshot snapshot;
  snapshot.hasProcesses = (flags & kSnapProcess) != 0;
  snapshot.hasThreads = (flags & kSnapThread) != 0;
  if (snapshot.hasProcesses) snapshot.processes.reserve(offered.size());
  for (OfferedProcess& process : offered) {
    orderThreads(process.processId, process.queueThreadId, process.threadIds);
    if (snapshot.hasProcesses) {
      PROCESSENTRY32 entry{};
      entry.dwSize = sizeof entry;
      entry.th32ProcessID = process.processId;
      // Counted after duplicates are dropped, so it matches the number of thread records for this
      // process.
      entry.threadCount = static_cast<std::uint32_t>(process.threadIds.size());
      entry.parentProcessId = process.parentProcessId;
      // The entry is zero-filled, so copying at most kExeFileCapacity - 1 bytes leaves szExeFile
      // terminated and cuts a longer name.
      const std::size_t n = std::min(process.exeFile.size(), kExeFileCapacity - 1);
      std::memcpy(entry.szExeFile, process.exeFile.data(), n);
      snapshot.processes.push_back(entry);
    }
    if (snapshot.hasThreads) {
      for (const std::uint32_t id : process.threadIds) {
        THREADENTRY32 thread{};
        thread.dwSize = sizeof thread;
        thread.th32ThreadID = id;
        thread.th32OwnerProcessID = process.processId;
        snapshot.threads.push_back(thread);
      }
    }
  }
  return snapshot;
}

// Copies record `index` of `records` into `entry` when the handle is open, the
// snapshot holds that kind, the caller's dwSize is right and the index exists.
template <typename Record>
bool readRecord(SnapshotHandle handle, Record* entry, bool first, bool Snapshot::*has,
                std::vector<Record> Snapshot::*records, std::size_t Snapshot::*next) noexcept {
  // Checked before the lock is taken; a wrong dwSize fails without moving the cursor.
  if (entry == nullptr || entry->dwSize != sizeof(Record)) return false;
  const std::lock_guard lock(g_mutex);
  const auto found = g_open.find(handle);
  if (found == g_open.end()) return false;
  Snapshot& snapshot = found->second;
  if (!(snapshot.*has)) return false;
  // First restarts at 0 and Next goes on from the cursor. The cursor moves only on success, so
  // after the last record every Next keeps failing, and the process and thread cursors move
  // independently.
  const std::size_t index = first ? 0 : snapshot.*next;
  if (index >= (snapshot.*records).size()) return false;
  *entry = (snapshot.*records)[index];
  snapshot.*next = index + 1;
  return true;
}

}  // namespace

SnapshotHandle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t /*processId*/) noexcept {
  if ((flags & ~kKnownFlags) != 0) return kInvalidSnapshot;
  try {
    // The source is read before g_mutex is taken, so a slow scan does not hold up calls on other
    // snapshots.
    Result<std::vector<OfferedProcess>> offered = processSnapshots().take();
    if (!offered) return kInvalidSnapshot;
    Snapshot snapshot = buildSnapshot(std::move(*offered), flags);
    const std::lock_guard lock(g_mutex);
    const SnapshotHandle handle = ++g_lastHandle;
    g_open.emplace(handle, std::move(snapshot));
    return handle;
  } catch (...) {
    return kInvalidSnapshot;  // out of memory, or a source that failed: no snapshot
  }
}

bool Thread32First(SnapshotHandle snapshot, THREADENTRY32* entry) noexcept {
  return readRecord(snapshot, entry, true, &Snapshot::hasThreads, &Snapshot::threads, &Snapshot::nextThread);
}

bool Thread32Next(SnapshotHandle snapshot, THREADENTRY32* entry) noexcept {
  return readRecord(snapshot, entry, false, &Snapshot::hasThreads, &Snapshot::threads, &Snapshot::nextThread);
}

bool Process32First(SnapshotHandle snapshot, PROCESSENTRY32* entry) noexcept {
  return readRecord(snapshot, entry, true, &Snapshot::hasProcesses, &Snapshot::processes, &Snapshot::nextProcess);
}

bool Process32Next(SnapshotHandle snapshot, PROCESSENTRY32* entry) noexcept {
  return readRecord(snapshot, entry, false, &Snapshot::hasProcesses, &Snapshot::processes, &Snapshot::nextProcess);
}

bool CloseHandle(SnapshotHandle snapshot) noexcept {
  const std::lock_guard lock(g_mutex);
  // Closing an unknown or already closed handle returns false.
  return g_open.erase(snapshot) == 1;
}

std::size_t openSnapshotCount() noexcept {
  const std::lock_guard lock(g_mutex);
  return g_open.size();
}

ProcessSnapshots& processSnapshots() noexcept {
  // Built on first use and kept while a test source is installed, which only hides it.
  static ProcProcessSnapshots proc;
  return g_source != nullptr ? *g_source : proc;
}

void setProcessSnapshots(ProcessSnapshots* source) noexcept { g_source = source; }

}  // namespace tavelo::platform
