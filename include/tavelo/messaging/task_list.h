#pragma once
// TCTaskList: the processes running now, each with its executable's name and the
// id of one of its threads, from the platform's process and thread snapshots
// (which processes those offer: include/tavelo/platform/process_snapshot.h).
//
//   TCTaskList list;                       // Create: not initialized
//   list.FInit(1, 0, RouteFile)->Code      == 0
//   // running: B.EXE (process 9, threads 12 and 9), a.exe (process 4, threads
//   // 5 and 4), C.EXE (process 7, no thread)
//   list.PListTask();
//   list._NbThread == 4                    // 4, 5, 9, 12: by process, main thread first
//   list._NbProcess == 3
//   *list._FGetTaskNameList()              == {"a.exe", "C.EXE", "B.EXE"}  (listed again)
//   list._ThreadIdTab (first three)        == {4, 0, 9}
//   list._PSetTaskName("b.exe");  list._TaskIndex == 2   (letter case ignored)
//   list._PSetTaskName("D.EXE");  list._TaskIndex == -1
//
// Every operation is traced on the object's own record under its name ("FInit",
// "_FInitFail", "_PListTask", "PListTask", "_FGetTaskNameList", "_PSetTaskName").
// Before a successful FInit every other operation does nothing but leave Code 3,
// SubCode 1 (and _FGetTaskNameList gives nullptr). A snapshot that cannot be
// taken gives empty tables with Code 0. Index i of _ProcessTab, _ThreadIdTab and
// the name list always denotes the same process: a name that cannot be stored
// (out of memory) ends the listing at the processes recorded whole, with Code 2
// and the exception's message. Nothing here throws.
//
// Tables are fixed: 30 processes, 100 threads. The 101st thread offered sets
// _ThreadOverflow, which stays set until the next FInit; the 31st process sets
// _ProcessOverflow, which each listing clears first. A process none of whose
// threads is among the listed 100 gets thread id 0.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tavelo/errors/error_record.h>
#include <tavelo/platform/process_snapshot.h>

TAVELO_API_BEGIN
namespace tavelo::messaging {

inline constexpr std::size_t kMaxTasks = 30;
inline constexpr std::size_t kMaxThreads = 100;
inline constexpr std::size_t kTaskNameLength = 255;  // names in the list are cut here
inline constexpr std::uint32_t kTaskEntrySize = 304;
inline constexpr std::string_view kTaskListClassName = "TCTaskList";

// One listed process.
struct TaskEntry {
  std::uint32_t Size;                        // 0: kTaskEntrySize once read
  std::uint32_t ThreadId;                    // 4: its first thread in _ThreadTab; 0 when none is there
  char ExeFile[platform::kExeFileCapacity];  // 8: the process record's name, whole
  std::uint8_t Reserved[36];                 // 268: never written; the entry is 304 bytes, as Size says
};

static_assert(sizeof(TaskEntry) == kTaskEntrySize, "Size announces 304 bytes");
static_assert(offsetof(TaskEntry, Size) == 0);
static_assert(offsetof(TaskEntry, ThreadId) == 4);
static_assert(offsetof(TaskEntry, ExeFile) == 8);
static_assert(offsetof(TaskEntry, Reserved) == 268);
static_assert(std::is_trivially_copyable_v<TaskEntry>, "entries are copied whole into the table");

// Executable names (Windows-1252), unsorted, duplicates kept.
using TaskNameList = std::vector<std::string>;

class TCTaskList {
 public:
  // Create: not initialized, every field zero.
  TCTaskList() noexcept = default;
  // Releases the name list and closes the open process snapshot.
  ~TCTaskList();
  TCTaskList(const TCTaskList&) = delete;
  TCTaskList& operator=(const TCTaskList&) = delete;

  // Sets the list up afresh: the record from U_taskl's unit record (class name
  // "TCTaskList", the given Route, then Active and Trace), the name list, the
  // counts and flags cleared, listing enabled. Returns the object's record: Code
  // 0, or 8/2 "_TaskNameList := TStringList.Create" when the name list could not
  // be made (the object then stays uninitialized).
  errors::TPError FInit(std::uint8_t Active, std::uint8_t Trace, std::uint8_t Route) noexcept;
  // True (after leaving Code 3, SubCode 1) when not initialized; false, with
  // nothing traced, when it is.
  bool _FInitFail() noexcept;
  // Lists the threads, then the processes, into the tables.
  void _PListTask() noexcept;
  // The public refresh: _PListTask under its own trace name.
  void PListTask() noexcept;
  // Lists again and gives the name list, which stays owned here; nullptr when
  // not initialized.
  TaskNameList* _FGetTaskNameList() noexcept;
  // Lists again and sets _TaskIndex to the first index of Name (cut to 255
  // characters) in the name list, letter case ignored; -1 when absent.
  void _PSetTaskName(std::string_view Name) noexcept;

  bool _Initialized = false;
  errors::TError _Err{};  // the object's own record
  bool _ProcessOverflow = false;
  bool _Active = false;
  std::uint8_t _NbProcess = 0;
  std::uint16_t _NbThread = 0;
  bool _ThreadOverflow = false;
  std::unique_ptr<TaskNameList> _TaskNameList;
  std::array<TaskEntry, kMaxTasks> _ProcessTab{};
  std::array<platform::THREADENTRY32, kMaxThreads> _ThreadTab{};
  std::array<std::uint32_t, kMaxTasks> _ThreadIdTab{};
  std::int16_t _TaskIndex = 0;
  platform::PROCESSENTRY32 _ProcessEntry{};  // working record of FFirstProcess / FNextProcess
  platform::SnapshotHandle _Snapshot = 0;    // the last process snapshot; 0 when none

 private:
  void listThreads() noexcept;
  // The message of the exception that cut the listing short, else nullptr.
  const char* listProcesses() noexcept;
};

// Open a new process snapshot (closing the previous one) and read its first
// process, or read the next process of the open snapshot, into `entry`: its
// name and the id of its first thread in the list's _ThreadTab (0 when none).
// False when there is no such process; `entry` is then to be ignored.
bool FFirstProcess(TCTaskList& list, TaskEntry& entry) noexcept;
bool FNextProcess(TCTaskList& list, TaskEntry& entry) noexcept;

// The first index of `name` in `names`, Windows-1252 letters compared without
// regard to case ("\xC9T\xC9" matches "\xE9t\xE9"); -1 when absent.
int indexOfName(const TaskNameList& names, std::string_view name) noexcept;

}  // namespace tavelo::messaging
TAVELO_API_END
