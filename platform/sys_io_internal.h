#pragma once
// Thin wrappers over the POSIX file calls the library uses (not exported).
//
// Each retries on EINTR, finishes short reads and writes, and returns -1 with
// errno set where the call failed, so the caller reports the failure once, at
// the place it happened. Tests inject a failure (ENOSPC, EACCES, EIO …) into a
// chosen call with platform/sys_io_faults.h.

#include <sys/types.h>
#include <tavelo/platform/sys_io.h>

namespace tavelo::platform::sys {

enum class Op { Open, Read, Write, Seek, Fsync, Close, Rename, Lock, Truncate, Stat, Count };

int openFile(const char* path, int flags, mode_t mode = 0);
// Reads up to size bytes, looping until size bytes or end of file; returns the count.
ssize_t readAll(int fd, void* data, std::size_t size);
// Writes all size bytes or fails; returns size on success.
ssize_t writeAll(int fd, const void* data, std::size_t size);
// The same at a given offset (pwrite), without moving the file position.
ssize_t writeAllAt(int fd, const void* data, std::size_t size, off_t offset);
off_t seekFile(int fd, off_t offset, int whence);
int fsyncFile(int fd);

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
int statFile(int fd, FileStatus& status);
// Sets the file's length (ftruncate).
int truncateFile(int fd, off_t length);
int renameFile(const char* from, const char* to);
// Advisory whole-file lock (flock): exclusive when `exclusive`, else shared;
// waits for it.
int lockFile(int fd, bool exclusive);
// The same, waiting at most `limit` for a lock held elsewhere; then fails with
// EWOULDBLOCK. A free lock is taken with one system call.
int lockFileWithin(int fd, bool exclusive, std::chrono::milliseconds limit);
int unlockFile(int fd);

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
// makes the call fail with the errno it set. The program installs none.
using FaultHook = bool (*)(Op op);
// Installs `hook` (nullptr: none) and returns the one before, to be put back.
FaultHook exchangeFaultHook(FaultHook hook) noexcept;

}  // namespace tavelo::platform::sys
