#include "lib/errors/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <tavelo/platform/unique_fd.h>
#include "lib/errors/short_text.h"
#include "platform/message_boxes.h"
#include "platform/sys_io_internal.h"

namespace tavelo::errors {
namespace {

namespace sys = platform::sys;
using platform::Result;

void showBox(std::string_view text) noexcept {
  try {
    platform::messageBoxes().showPlain(text);
  } catch (...) {
    // A box that cannot be shown must not turn a log failure into a crash.
  }
}

}  // namespace

LogFileName logFileName(const TError& err) noexcept {
  LogFileName name;
  const std::string_view exe = err.ExeName.view();
  if (exe.empty()) {
    std::memcpy(name.chars.data(), kUnknownLogName.data(), kUnknownLogName.size());
    name.length = kUnknownLogName.size();
    return name;
  }
  std::array<std::uint8_t, 256> text{};
  text[0] = static_cast<std::uint8_t>(exe.size());
  std::memcpy(text.data() + 1, exe.data(), exe.size());
  // At most 100 characters + ".LOG": never refused at capacity 256.
  ForceExt(text, static_cast<std::uint16_t>(text.size()), kLogExtension);
  name.length = text[0];
  std::transform(text.begin() + 1, text.begin() + 1 + text[0], name.chars.begin(),
                 [](std::uint8_t c) { return c == '/' || c == '\0' ? '_' : static_cast<char>(c); });
  return name;
}

AppendOutcome lockOwnLog(int fd, LogFacts& facts) noexcept {
  // Asked each time: a program may change its effective user between records.
  return lockOwnLog(fd, facts, ::geteuid());
}

AppendOutcome lockOwnLog(int fd, LogFacts& facts, uid_t euid) noexcept {
  // Measuring and writing under an exclusive lock: another program appending at
  // the same moment waits instead of writing over this record. A lock held
  // longer (anyone who can read the file can take it) is not waited for.
  Result<void> locked = sys::lockFileWithin(fd, true, std::chrono::milliseconds{0});
  if (!locked && locked.error().code == EWOULDBLOCK) {
    // Held elsewhere: a file of another user is refused without waiting for
    // its lock; for the user's own file the wait is bounded.
    if (const Result<sys::FileStatus> held = sys::statFile(fd); held && held->owner != euid) {
      return AppendOutcome::NotOwned;
    }
    locked = sys::lockFileWithin(fd, true, kLogLockWait);
  }
  if (!locked) {
    errno = locked.error().code;
    return AppendOutcome::CannotCreate;
  }
  const Result<sys::FileStatus> info = sys::statFile(fd);
  if (!info) {
    errno = info.error().code;
    return AppendOutcome::CannotCreate;
  }
  if (info->owner != euid) {
    // Another user's file (made to read the records): nothing goes into it.
    return AppendOutcome::NotOwned;
  }
  const bool usable = S_ISREG(info->mode) &&
                      // No write bit: read-only for everyone, root included.
                      (info->mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
  if (!usable) return AppendOutcome::CannotCreate;
  facts.size = info->size;
  facts.device = static_cast<std::uint64_t>(info->device);
  facts.inode = static_cast<std::uint64_t>(info->inode);
  return AppendOutcome::Written;
}

// A write that would pass the process's file-size limit is not made at all:
// the kernel would cut it short and raise SIGXFSZ, whose default action ends
// the process, and the signal disposition is the program's, not ours to
// change. It fails with EFBIG instead.
bool writeRecordAt(int fd, const TError& rec, std::int64_t at) noexcept {
  if (sys::passesFileSizeLimit(static_cast<std::uint64_t>(at) + kErrorRecordSize)) {
    errno = EFBIG;
    return false;
  }
  return writeRecordInRoom(fd, rec, at);
}

bool writeRecordInRoom(int fd, const TError& rec, std::int64_t at) noexcept {
  const Result<void> written = sys::writeAllAt(fd, &rec, kErrorRecordSize, static_cast<off_t>(at));
  if (written) return true;
  // A short write (full disk) would leave a partial record for the reader;
  // cut the file back to its whole records. Best effort; the write's errno
  // is what the caller learns.
  static_cast<void>(sys::truncateFile(fd, static_cast<off_t>(at)));
  errno = written.error().code;
  return false;
}

bool sizeLogTo(int fd, std::int64_t length) noexcept {
  if (length < 0 || sys::passesFileSizeLimit(static_cast<std::uint64_t>(length))) {
    errno = length < 0 ? EINVAL : EFBIG;
    return false;
  }
  const Result<void> sized = sys::truncateFile(fd, static_cast<off_t>(length));
  if (!sized) errno = sized.error().code;
  return sized.ok();
}

bool makeRecordRoom(int fd, std::int64_t at) noexcept {
  if (at < 0 || sys::passesFileSizeLimit(static_cast<std::uint64_t>(at) + kErrorRecordSize)) {
    errno = at < 0 ? EINVAL : EFBIG;
    return false;
  }
  static constexpr std::array<std::byte, kErrorRecordSize> kEmptyRoom{};
  const Result<void> written = sys::writeAllAt(fd, kEmptyRoom.data(), kEmptyRoom.size(), static_cast<off_t>(at));
  if (written) return true;
  // Best effort, as for a record: the write's errno is what the caller learns.
  static_cast<void>(sys::truncateFile(fd, static_cast<off_t>(at)));
  errno = written.error().code;
  return false;
}

AppendOutcome appendRecord(const char* path, const TError& rec, std::size_t* position) noexcept {
  // Opens an existing file for update or creates it; never truncates. A
  // symbolic link is not followed (it could send the record into any file the
  // user may write), and O_NONBLOCK keeps a named pipe or a device from
  // holding up the open until the checks refuse it.
  // Created for the user alone: the records say what the program was doing.
  Result<sys::UniqueFd> opened = sys::openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (!opened) {
    errno = opened.error().code;
    return AppendOutcome::CannotCreate;
  }
  sys::UniqueFd file = std::move(*opened);
  LogFacts facts;
  // Closed on return, before any box: no lock is held while it waits for the user.
  if (const AppendOutcome locked = lockOwnLog(file.get(), facts); locked != AppendOutcome::Written) return locked;
  const std::int64_t at = wholeRecordsEnd(facts.size);
  if (!writeRecordAt(file.get(), rec, at)) return AppendOutcome::CannotWrite;
  // The close releases the lock: no unlock call, one system call less per record.
  // A failed close can mean the data never reached the file (network file systems).
  if (const Result<void> closed = sys::closeFile(file.release()); !closed) {
    errno = closed.error().code;  // the close's
    return AppendOutcome::CannotWrite;
  }
  if (position != nullptr) *position = static_cast<std::size_t>(at) / kErrorRecordSize + 1;
  return AppendOutcome::Written;
}

bool FErrToFile(TPError err) noexcept {
  if (err == nullptr) return false;
  const LogFileName name = logFileName(*err);
  switch (appendRecord(name.c_str(), *err)) {
    case AppendOutcome::Written:
      return true;
    case AppendOutcome::CannotCreate:
    case AppendOutcome::NotOwned:
      showBox(kMsgCannotCreateLog);
      return false;
    case AppendOutcome::CannotWrite:
      showBox(kMsgCannotWriteLog);
      return false;
  }
  return false;
}

}  // namespace tavelo::errors
