#include <tavelo/messaging/task_list.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include "lib/messaging/err_msg_hook_seam.h"
#include "lib/messaging/task_list_unit_record.h"

namespace tavelo::messaging {
namespace {

using errors::FErrEnter;
using errors::FErrLeave;
using platform::CloseHandle;
using platform::CreateToolhelp32Snapshot;

// Windows-1252 lower case of a letter; any other byte as it is.
unsigned char foldCase(unsigned char c) noexcept {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A:
      return 0x9A;  // S caron
    case 0x8C:
      return 0x9C;  // OE
    case 0x8E:
      return 0x9E;  // Z caron
    case 0x9F:
      return 0xFF;  // Y diaeresis
    default:
      return c;
  }
}

bool sameIgnoringCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldCase(static_cast<unsigned char>(x)) == foldCase(static_cast<unsigned char>(y));
         });
}

// Steps 3 and 4 shared by FFirstProcess and FNextProcess.
void fillEntry(const TCTaskList& list, TaskEntry& entry) noexcept {
  entry.ThreadId = 0;
  const std::uint32_t processId = list._ProcessEntry.th32ProcessID;
  for (std::size_t i = 0; i < list._NbThread; ++i) {
    if (list._ThreadTab[i].th32OwnerProcessID == processId) {
      entry.ThreadId = list._ThreadTab[i].th32ThreadID;
      break;
    }
  }
  // Bounded even if a record came without its terminating zero.
  const char* name = list._ProcessEntry.szExeFile;
  const std::size_t length = ::strnlen(name, sizeof entry.ExeFile - 1);
  std::memcpy(entry.ExeFile, name, length);
  std::memset(entry.ExeFile + length, 0, sizeof entry.ExeFile - length);
}

}  // namespace

TCTaskList::~TCTaskList() {
  if (_Snapshot != 0) CloseHandle(_Snapshot);
}

errors::TPError TCTaskList::FInit(std::uint8_t Active, std::uint8_t Trace, std::uint8_t Route) noexcept {
  errors::PErrInitObj(&VGTaskUnitErr, &_Err, kTaskListClassName, "", Route);
  _Err.Active = Active;
  _Err.Trace = Trace;
  if (Route == 0) requestErrMsgHook();  // U_Error's PSetErrMsgHook, once it has started
  const std::uint8_t saved = FErrEnter(&_Err, "FInit");
  // The list of an earlier set-up is kept and cleared, so that a pointer handed
  // out by _FGetTaskNameList stays valid and nothing leaks.
  if (!_TaskNameList) {
    try {
      _TaskNameList = std::make_unique<TaskNameList>();
    } catch (...) {
      return FErrLeave(saved, &_Err, errors::kCodeResource, errors::kSubMissing, errors::kMsgTaskNameListCreate);
    }
  }
  // Nothing below can raise (clearing a vector, plain fields), so the outcome
  // for an exception while configuring the list never arises here.
  _TaskNameList->clear();
  _ProcessOverflow = false;
  _NbProcess = 0;
  _ThreadOverflow = false;
  _NbThread = 0;
  // A snapshot still open from earlier listings is closed, not forgotten.
  if (_Snapshot != 0) CloseHandle(_Snapshot);
  _Snapshot = 0;
  _Active = true;
  _Initialized = true;
  return FErrLeave(saved, &_Err, errors::kCodeSuccess, errors::kSubSuccess, "");
}

bool TCTaskList::_FInitFail() noexcept {
  if (_Initialized) return false;
  const std::uint8_t saved = FErrEnter(&_Err, "_FInitFail");
  FErrLeave(saved, &_Err, errors::kCodeNotInitialized, errors::kSubNotInitialized, "");
  return true;
}

void TCTaskList::listThreads() noexcept {
  const platform::SnapshotHandle snapshot = CreateToolhelp32Snapshot(platform::kSnapAll, 0);
  platform::THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;
  std::uint16_t n = 0;
  if (platform::Thread32First(snapshot, &thread)) {
    _ThreadTab[0] = thread;
    n = 1;
    while (platform::Thread32Next(snapshot, &thread)) {
      if (n == kMaxThreads) {
        _ThreadOverflow = true;
        break;
      }
      _ThreadTab[n++] = thread;
    }
  }
  _NbThread = n;
  CloseHandle(snapshot);
}

const char* TCTaskList::listProcesses() noexcept {
  _ProcessOverflow = false;
  _TaskNameList->clear();
  TaskEntry entry{};
  entry.Size = kTaskEntrySize;
  std::size_t k = 0;
  // The name goes in first: if it cannot be stored, the tables still end at the
  // k processes recorded whole.
  const auto record = [&] {
    const std::string_view name(entry.ExeFile, ::strnlen(entry.ExeFile, kTaskNameLength));
    _TaskNameList->emplace_back(name);
    _ProcessTab[k] = entry;
    _ThreadIdTab[k] = entry.ThreadId;
    ++k;
  };
  try {
    if (FFirstProcess(*this, entry)) {
      record();
      while (FNextProcess(*this, entry)) {
        if (k == kMaxTasks) {
          _ProcessOverflow = true;
          break;
        }
        record();
      }
    }
  } catch (const std::exception& error) {
    // Out of memory for a name: the processes recorded so far stay listed.
    _NbProcess = static_cast<std::uint8_t>(k);
    return error.what();
  }
  _NbProcess = static_cast<std::uint8_t>(k);
  return nullptr;
}

void TCTaskList::_PListTask() noexcept {
  if (_FInitFail()) return;
  const std::uint8_t saved = FErrEnter(&_Err, "_PListTask");
  if (_Active) {
    listThreads();
    if (const char* failure = listProcesses()) {
      FErrLeave(saved, &_Err, errors::kCodeException, errors::kSubExceptionCaught, failure);
      return;
    }
  }
  FErrLeave(saved, &_Err, errors::kCodeSuccess, errors::kSubSuccess, "");
}

void TCTaskList::PListTask() noexcept {
  if (_FInitFail()) return;
  const std::uint8_t saved = FErrEnter(&_Err, "PListTask");
  _PListTask();
  FErrLeave(saved, &_Err, errors::kCodeSuccess, errors::kSubSuccess, "");
}

TaskNameList* TCTaskList::_FGetTaskNameList() noexcept {
  if (_FInitFail()) return nullptr;
  const std::uint8_t saved = FErrEnter(&_Err, "_FGetTaskNameList");
  _PListTask();
  FErrLeave(saved, &_Err, errors::kCodeSuccess, errors::kSubSuccess, "");
  return _TaskNameList.get();
}

void TCTaskList::_PSetTaskName(std::string_view Name) noexcept {
  if (_FInitFail()) return;
  const std::uint8_t saved = FErrEnter(&_Err, "_PSetTaskName");
  _PListTask();
  _TaskIndex = static_cast<std::int16_t>(indexOfName(*_TaskNameList, Name.substr(0, kTaskNameLength)));
  FErrLeave(saved, &_Err, errors::kCodeSuccess, errors::kSubSuccess, "");
}

bool FFirstProcess(TCTaskList& list, TaskEntry& entry) noexcept {
  if (list._Snapshot != 0) CloseHandle(list._Snapshot);
  list._Snapshot = CreateToolhelp32Snapshot(platform::kSnapAll, 0);
  list._ProcessEntry.dwSize = sizeof list._ProcessEntry;
  const bool found = platform::Process32First(list._Snapshot, &list._ProcessEntry);
  fillEntry(list, entry);
  return found;
}

bool FNextProcess(TCTaskList& list, TaskEntry& entry) noexcept {
  const bool found = platform::Process32Next(list._Snapshot, &list._ProcessEntry);
  fillEntry(list, entry);
  return found;
}

int indexOfName(const TaskNameList& names, std::string_view name) noexcept {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (sameIgnoringCase(names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tavelo::messaging
