#pragma once
// Process and thread snapshots: which programs run now, and their threads.
//
// A snapshot is taken when it is opened and read record by record afterwards;
// a program or thread that ends while the snapshot is read changes nothing in
// it. The calls and the two records keep the layouts the library was written
// against: a 28-byte thread record and a 296-byte process record with a
// single-byte name.
//
// Which processes are offered. A snapshot lists the processes the caller could
// exchange thread messages with, those that can take a message first, so that a
// receiver finds its emitters within the library's tables (30 processes, 100
// threads) however many other programs run:
// 1. the live processes of the caller's own real user id that have a message
//    queue open (a queue socket of theirs in the user's queue directory, see
//    thread_messages.h), whatever their session, in ascending process id;
// 2. then the other live processes of the caller's real user id and of the
//    caller's own session id, in ascending process id.
// The caller is among them. Each comes with its threads: the one that owns its
// queue first, then the main thread (thread id = process id), then the others
// in ascending thread id. Zombies (ended, not yet reaped) are not offered:
// nothing in them can take a message. Processes of other users are never
// offered, nor those of other sessions (another login, a daemon, a child
// started with setsid) that have no queue.
//
// A process is named by the file name of its executable (the last part of
// /proc/PID/exe, without the " (deleted)" the system adds once the file was
// removed), or by its command name (/proc/PID/comm) when the executable cannot
// be read; converted to Windows-1252 (characters it lacks become '?', names that
// are not UTF-8 are taken as Windows-1252 bytes) and cut to 259 characters
// followed by a zero byte.
//
//   SnapshotHandle h = CreateToolhelp32Snapshot(kSnapAll, 0);
//   PROCESSENTRY32 pe{};
//   pe.dwSize = sizeof pe;                 // 296; any other size is refused
//   for (bool ok = Process32First(h, &pe); ok; ok = Process32Next(h, &pe)) {
//     // pe.th32ProcessID, pe.szExeFile: 4711 "tavelo"
//   }
//   CloseHandle(h);                        // true; a second close gives false
//
// A snapshot that cannot be taken gives kInvalidSnapshot, on which every call
// answers false. Nothing here throws. The calls may be used from any thread.
//
// The source of the snapshots is a seam: the running program reads /proc
// (ProcProcessSnapshots); tests install a FakeProcessSnapshots with a table of
// their own:
//
//   FakeProcessSnapshots fake;
//   fake.setProcesses({{.processId = 40, .exeFile = "A.EXE", .threadIds = {40, 41}}});
//   setProcessSnapshots(&fake);     // snapshots now list A.EXE with threads 40, 41
//   setProcessSnapshots(nullptr);   // /proc again

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/platform/result.h>
#include <tavelo/tavelo_export.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

TAVELO_API_BEGIN
namespace tavelo::platform {

// Snapshot flags. Heaps and modules are accepted and list nothing: only
// processes and threads exist here.
inline constexpr std::uint32_t kSnapHeapList = 0x1;
inline constexpr std::uint32_t kSnapProcess = 0x2;
inline constexpr std::uint32_t kSnapThread = 0x4;
inline constexpr std::uint32_t kSnapModule = 0x8;
inline constexpr std::uint32_t kSnapAll = 0xF;
inline constexpr std::uint32_t kSnapInherit = 0x80000000;

using SnapshotHandle = std::intptr_t;
inline constexpr SnapshotHandle kInvalidSnapshot = -1;

inline constexpr std::size_t kExeFileCapacity = 260;  // 259 characters and the zero

// Thread record, 28 bytes. Fields this layer does not know are 0.
struct THREADENTRY32 {
  std::uint32_t dwSize;              // 0: set to 28 by the caller
  std::uint32_t usageCount;          // 4
  std::uint32_t th32ThreadID;        // 8
  std::uint32_t th32OwnerProcessID;  // 12
  std::int32_t basePriority;         // 16
  std::int32_t deltaPriority;        // 20
  std::uint32_t flags;               // 24
};

// Process record, single-byte form, 296 bytes. Fields this layer does not know
// are 0.
struct PROCESSENTRY32 {
  std::uint32_t dwSize;              // 0: set to 296 by the caller
  std::uint32_t usageCount;          // 4
  std::uint32_t th32ProcessID;       // 8
  std::uint32_t defaultHeapId;       // 12
  std::uint32_t moduleId;            // 16
  std::uint32_t threadCount;         // 20: threads listed for the process
  std::uint32_t parentProcessId;     // 24
  std::int32_t priorityClass;        // 28
  std::uint32_t flags;               // 32
  char szExeFile[kExeFileCapacity];  // 36: Windows-1252, zero-terminated
};

// The layouts are those the library's tables and callers were written against.
static_assert(sizeof(THREADENTRY32) == 28, "the thread record is 28 bytes");
static_assert(offsetof(THREADENTRY32, dwSize) == 0);
static_assert(offsetof(THREADENTRY32, usageCount) == 4);
static_assert(offsetof(THREADENTRY32, th32ThreadID) == 8);
static_assert(offsetof(THREADENTRY32, th32OwnerProcessID) == 12);
static_assert(offsetof(THREADENTRY32, basePriority) == 16);
static_assert(offsetof(THREADENTRY32, deltaPriority) == 20);
static_assert(offsetof(THREADENTRY32, flags) == 24);
static_assert(sizeof(PROCESSENTRY32) == 296, "the single-byte process record is 296 bytes");
static_assert(offsetof(PROCESSENTRY32, dwSize) == 0);
static_assert(offsetof(PROCESSENTRY32, usageCount) == 4);
static_assert(offsetof(PROCESSENTRY32, th32ProcessID) == 8);
static_assert(offsetof(PROCESSENTRY32, defaultHeapId) == 12);
static_assert(offsetof(PROCESSENTRY32, moduleId) == 16);
static_assert(offsetof(PROCESSENTRY32, threadCount) == 20);
static_assert(offsetof(PROCESSENTRY32, parentProcessId) == 24);
static_assert(offsetof(PROCESSENTRY32, priorityClass) == 28);
static_assert(offsetof(PROCESSENTRY32, flags) == 32);
static_assert(offsetof(PROCESSENTRY32, szExeFile) == 36);
// Records are copied whole into the callers' fixed tables.
static_assert(std::is_trivially_copyable_v<THREADENTRY32> && std::is_trivially_copyable_v<PROCESSENTRY32>);
static_assert(std::has_unique_object_representations_v<THREADENTRY32>, "no hidden padding");
static_assert(std::has_unique_object_representations_v<PROCESSENTRY32>, "no hidden padding");

// Takes a snapshot of what `flags` asks for (kSnapProcess, kSnapThread; kSnapAll
// takes both). `processId` only matters for heaps and modules and is ignored.
// Gives kInvalidSnapshot for flags with bits other than the ones above, or when
// the processes cannot be listed.
SnapshotHandle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) noexcept;

// First reads the first record of the snapshot; Next the one after the last
// read (the first when nothing was read yet). They answer false, leaving the
// record as it was, on an invalid or closed handle, a record whose dwSize is not
// its size, a snapshot taken without that kind, or past the last record.
bool Thread32First(SnapshotHandle snapshot, THREADENTRY32* entry) noexcept;
bool Thread32Next(SnapshotHandle snapshot, THREADENTRY32* entry) noexcept;
bool Process32First(SnapshotHandle snapshot, PROCESSENTRY32* entry) noexcept;
bool Process32Next(SnapshotHandle snapshot, PROCESSENTRY32* entry) noexcept;

// Releases the snapshot. False for a handle that is not open.
bool CloseHandle(SnapshotHandle snapshot) noexcept;

// One process as a source offers it, before it becomes records.
struct OfferedProcess {
  std::uint32_t processId = 0;
  std::uint32_t parentProcessId = 0;
  std::string exeFile;                   // Windows-1252, any length: cut to 259 in the record
  std::vector<std::uint32_t> threadIds;  // any order
  std::uint32_t queueThreadId = 0;       // its thread that owns a message queue; 0: none
};

// Where snapshots come from. take() lists the processes to offer, in any order;
// the snapshot sorts them (those with a queue thread first) and their threads
// as described above. A failure (result.h) when the processes cannot be listed
// at all; the sources here never throw (the calls above still catch whatever
// another source throws).
class ProcessSnapshots {
 public:
  virtual ~ProcessSnapshots() = default;
  virtual Result<std::vector<OfferedProcess>> take() = 0;
};

// The source in force (/proc until something else is installed).
ProcessSnapshots& processSnapshots() noexcept;

}  // namespace tavelo::platform
TAVELO_API_END
