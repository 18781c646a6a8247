#pragma once
// The error log file: reported records, 720 bytes each, appended to a file named
// after the executable with the extension "LOG", in the current directory.
//
//   ExeName "CALC.EXE" -> "CALC.LOG"   "CALC" -> "CALC.LOG"   "A.B.C" -> "A.LOG"
//   ExeName ""         -> "Unknow.LOG"
//   CALC.LOG of 1440 bytes: FErrToFile(&rec) -> true, rec at byte 1440, 2160 bytes
//   CALC.LOG of 1000 bytes: FErrToFile(&rec) -> true, rec at byte 720 over the
//                           partial tail, 1440 bytes
//   read-only CALC.LOG:     FErrToFile(&rec) -> false, box kMsgCannotCreateLog
//                           (even for root: a file without write bits is refused)
//   CALC.LOG a symbolic link, a pipe, a directory: false, box kMsgCannotCreateLog
//   CALC.LOG locked by another program for more than kLogLockWait:
//                           false, box kMsgCannotCreateLog
//   CALC.LOG owned by another user: false, box kMsgCannotCreateLog, nothing
//                           written (root included)
//   a record that would pass the file-size limit (ulimit -f): false, box
//                           kMsgCannotWriteLog, nothing written (EFBIG); the
//                           write is not attempted, so no SIGXFSZ is raised
//                           and the SIGXFSZ disposition is never touched
//
// A new log file is created with mode 0600.
//
// Each call opens the file, takes an exclusive advisory lock, measures it,
// writes after the last whole record and closes, so that programs appending to
// one file at the same moment never overwrite each other's records.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <tavelo/errors/error_record.h>
#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::errors {

inline constexpr std::string_view kUnknownLogName = "Unknow.LOG";
inline constexpr std::string_view kLogExtension = "LOG";
// The two message boxes (Windows-1252: \xE9 is the accented e).
inline constexpr std::string_view kMsgCannotCreateLog =
    " Cr\xE9"
    "ation du fichier d'erreur IMPOSSIBLE !";
inline constexpr std::string_view kMsgCannotWriteLog = " Ecriture dans le fichier d'erreur IMPOSSIBLE !";
// The longest wait for a lock another program holds on the log; writers that
// append one record each hold it for microseconds.
inline constexpr std::chrono::milliseconds kLogLockWait{250};

// A log file name: at most 255 characters, NUL-terminated for the system calls.
struct LogFileName {
  std::array<char, 256> chars{};
  std::size_t length = 0;

  [[nodiscard]] std::string_view view() const noexcept { return {chars.data(), length}; }
  [[nodiscard]] const char* c_str() const noexcept { return chars.data(); }
};

// The log file name of a record: ExeName with its extension forced to "LOG", or
// "Unknow.LOG" when ExeName is empty. A "/" or NUL byte in ExeName becomes "_"
// so that the file always lies in the current directory.
LogFileName logFileName(const TError& err) noexcept;

// Appends the 720 bytes of the record to its log file. Returns true when the
// record was written and the file closed; false after a failure, once the box
// kMsgCannotCreateLog (the open, the lock or the measuring failed, or the name
// is not a writable regular file of the user's own) or kMsgCannotWriteLog
// (write or close failed) has been shown. A failed write leaves no partial
// record behind. A null record gives false and shows nothing.
bool FErrToFile(TPError err) noexcept;

// What appending one record to a log file came to.
enum class AppendOutcome {
  Written,       // the record is in the file and the file is closed
  CannotCreate,  // not opened, not locked within kLogLockWait, not measured, or
                 // not a writable regular file of its own (symbolic link, pipe,
                 // directory, no write bit): nothing written
  CannotWrite,   // the write or the close failed (errno says why), or would
                 // have passed the process's file-size limit (errno EFBIG,
                 // nothing written): no partial record left
  NotOwned,      // the file belongs to another user: nothing written
};

// The append of FErrToFile, to the file at `path` (a NUL-terminated path; the
// last component is never followed as a symbolic link), without any box:
//   log of 1440 bytes -> Written, the record at byte 1440
//   log of 1000 bytes -> Written, the record at byte 720 over the partial tail
// `position`, when given, receives the record's number in the file (1 for
// the first record) once it is written.
AppendOutcome appendRecord(const char* path, const TError& rec, std::size_t* position = nullptr) noexcept;

// The steps of appendRecord, for a writer that notes where its record goes
// before writing it (the error server's journal):
//   fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK ...);
//   lockOwnLog(fd, facts) == Written -> at = wholeRecordsEnd(facts.size);
//   ... note (facts.device, facts.inode, at) ...; writeRecordAt(fd, rec, at)
struct LogFacts {
  std::int64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// Takes the exclusive lock of the log open as `fd` (an own file's waited for
// at most kLogLockWait, another user's refused at once) and checks that it is
// a regular file of the user's own with a write bit. Written: locked and
// usable, `facts` measured under the lock; otherwise the outcome appendRecord
// gives (the lock goes with the descriptor's close).
AppendOutcome lockOwnLog(int fd, LogFacts& facts) noexcept;
// The same, for a writer that asked its effective user once (`euid`): one
// system call less per record for a program that never changes it.
AppendOutcome lockOwnLog(int fd, LogFacts& facts, uid_t euid) noexcept;
// Where the next record goes in a log of `size` bytes: after its last whole
// record (a partial tail is written over).
constexpr std::int64_t wholeRecordsEnd(std::int64_t size) {
  return size - size % static_cast<std::int64_t>(kErrorRecordSize);
}
// Writes `rec` at `at` of a log locked by lockOwnLog. A write that would pass
// the process's file-size limit is not made (errno EFBIG, no SIGXFSZ, the
// signal's disposition untouched); a failed or short write cuts the file back
// to `at`, so no partial record is left. True when the 720 bytes are written.
bool writeRecordAt(int fd, const TError& rec, std::int64_t at) noexcept;
// writeRecordAt without the file-size limit's check, for a record's room
// already made by makeRecordRoom(fd, at): the kernel took that length under
// the limit, and a write that ends there passes no limit. A failed or short
// write cuts the file back to `at`.
bool writeRecordInRoom(int fd, const TError& rec, std::int64_t at) noexcept;
// Sets the length of a log locked by lockOwnLog (cutting off a partial record
// at its end). A length past the process's file-size limit is not tried
// (errno EFBIG, no SIGXFSZ). True when set.
bool sizeLogTo(int fd, std::int64_t length) noexcept;
// Makes the room of a record at `at`, the end of a log locked by lockOwnLog:
// 720 zero bytes written there, so that the file is longer than `at` before
// the record is. One write costs less than setting the length, which updates
// the inode on its own. Not tried past the file-size limit (errno EFBIG, no
// SIGXFSZ); a failed or short write cuts the file back to `at`. True when made.
bool makeRecordRoom(int fd, std::int64_t at) noexcept;

}  // namespace tavelo::errors
TAVELO_API_END
