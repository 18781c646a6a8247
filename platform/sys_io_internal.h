#pragma once
// Thin wrappers over the POSIX file calls the library and its programs use
// (not exported).
//
// Each retries on EINTR, finishes short reads and writes, and answers a
// Result: the value, or the failure with the call's errno, so the caller
// reports the failure once, at the place it happened. Nothing throws out of
// them. Tests inject a failure (ENOSPC, EACCES, EIO …) into a chosen call with
// platform/sys_io_faults.h.
//
//   Result<UniqueFd> file = openFile(path, O_RDONLY);
//   if (!file) return file.error();              // {ENOENT, "No such file or directory"}
//   Result<std::size_t> got = readAll(file->get(), data, size);

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <tavelo/platform/result.h>
#include <tavelo/platform/unique_fd.h>

namespace tavelo::platform::sys {

// Calls `call` again while it fails with EINTR (answers -1 with errno EINTR);
// returns its first other answer. The one retry loop of the program: every
// system call that can be interrupted goes through it (close excepted: on
// Linux the descriptor is gone even when close reports EINTR).
//   retryOnEintr([&] { return ::read(fd, data, size); })
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

enum class Op { Open, Read, Write, Seek, Fsync, Close, Rename, Lock, Truncate, Stat, Count };

// Opens `path` (O_CLOEXEC is added); the descriptor is the caller's.
Result<UniqueFd> openFile(const char* path, int flags, mode_t mode = 0) noexcept;
// Reads up to size bytes, looping until size bytes or end of file; answers the count.
Result<std::size_t> readAll(int fd, void* data, std::size_t size) noexcept;
// Writes all size bytes or fails (a write that makes no progress fails with EIO).
Result<void> writeAll(int fd, const void* data, std::size_t size) noexcept;
// The same at a given offset (pwrite), without moving the file position.
Result<void> writeAllAt(int fd, const void* data, std::size_t size, off_t offset) noexcept;
// Answers the new file position.
Result<off_t> seekFile(int fd, off_t offset, int whence) noexcept;
Result<void> fsyncFile(int fd) noexcept;
// Closes where the outcome matters (data that must have reached the file);
// the descriptor is gone even when the close fails. A UniqueFd's own close
// does not come here.
Result<void> closeFile(int fd) noexcept;

// What the program asks of an open file: its type and permission bits
// (st_mode) and its size.
struct FileStatus {
  mode_t mode = 0;
  off_t size = 0;
  uid_t owner = 0;
  dev_t device = 0;
  ino_t inode = 0;
};
// Asks only for those (statx), which costs less than a full fstat.
Result<FileStatus> statFile(int fd) noexcept;
// Sets the file's length (ftruncate).
Result<void> truncateFile(int fd, off_t length) noexcept;
Result<void> renameFile(const char* from, const char* to) noexcept;
// Advisory whole-file lock (flock): exclusive when `exclusive`, else shared;
// waits for it.
Result<void> lockFile(int fd, bool exclusive) noexcept;
// The same, waiting at most `limit` for a lock held elsewhere; then fails with
// EWOULDBLOCK. A free lock is taken with one system call.
Result<void> lockFileWithin(int fd, bool exclusive, std::chrono::milliseconds limit) noexcept;
Result<void> unlockFile(int fd) noexcept;

// Whether making a file `end` bytes long passes the process's file-size limit
// (the soft RLIMIT_FSIZE, `ulimit -f`). The kernel answers such a write or
// ftruncate with SIGXFSZ, whose default action ends the process; callers ask
// this first and fail the call with EFBIG instead, so no signal disposition
// is ever touched. With `ulimit -f 1` (1024 bytes):
//   passesFileSizeLimit(1024) -> false   passesFileSizeLimit(1025) -> true
// Without a limit (RLIM_INFINITY), always false.
bool passesFileSizeLimit(std::uint64_t end) noexcept;
// The limit in bytes, nullopt when there is none; for messages that name it.
std::optional<std::uint64_t> fileSizeLimit() noexcept;

// The seam a test's fault switch uses (platform/sys_io_faults.h, in the
// testing target): asked before each call above, a hook that answers true
// makes the call fail with the errno it set (a UniqueFd's close and
// unlockFile are not asked). The program installs none.
using FaultHook = bool (*)(Op op);
// Installs `hook` (nullptr: none) and returns the one before, to be put back.
FaultHook exchangeFaultHook(FaultHook hook) noexcept;

}  // namespace tavelo::platform::sys
