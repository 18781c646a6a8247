#include "platform/sys_io_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

namespace tavelo::platform::sys {
namespace {

// Set by tests only (sys_io_faults.h). Atomic because it is read before every
// call from any thread while a test may swap it; relaxed suffices: the hook
// guards no other data, and on x86 the load is a plain move.
std::atomic<FaultHook> g_faultHook{nullptr};
static_assert(std::atomic<FaultHook>::is_always_lock_free, "read on every system call");

// True when a test's fault fires for this call; errno is then set.
bool faultFires(Op op) {
  const FaultHook hook = g_faultHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook(op);
}

// The failure of the call that just set errno. Never throws: without memory
// for the text it keeps the errno alone.
SysError lastError() noexcept {
  const int code = errno;
  try {
    return SysError::fromErrno(code);
  } catch (...) {
    return SysError{code, {}};
  }
}

// Answers success for a call's 0, the failure for its -1.
Result<void> outcome(int answer) noexcept {
  if (answer == 0) return {};
  return lastError();
}

// Writes `size` bytes with `write(done)`, which writes from byte `done` on,
// until all are written or a call fails.
template <typename Write>
Result<void> writeEvery(std::size_t size, Write write) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retryOnEintr([&] { return write(done); });
    if (n < 0) return lastError();
    if (n == 0) {
      errno = EIO;
      return lastError();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<UniqueFd> openFile(const char* path, int flags, mode_t mode) noexcept {
  if (faultFires(Op::Open)) return lastError();
  const int fd = retryOnEintr([&] { return ::open(path, flags | O_CLOEXEC, mode); });
  if (fd < 0) return lastError();
  return UniqueFd(fd);
}

Result<std::size_t> readAll(int fd, void* data, std::size_t size) noexcept {
  if (faultFires(Op::Read)) return lastError();
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd, bytes + done, size - done); });
    if (n < 0) return lastError();
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<void> writeAll(int fd, const void* data, std::size_t size) noexcept {
  if (faultFires(Op::Write)) return lastError();
  const auto* bytes = static_cast<const char*>(data);
  return writeEvery(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

Result<void> writeAllAt(int fd, const void* data, std::size_t size, off_t offset) noexcept {
  if (faultFires(Op::Write)) return lastError();
  const auto* bytes = static_cast<const char*>(data);
  return writeEvery(size, [&](std::size_t done) {
    return ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
  });
}

Result<off_t> seekFile(int fd, off_t offset, int whence) noexcept {
  if (faultFires(Op::Seek)) return lastError();
  const off_t position = ::lseek(fd, offset, whence);
  if (position < 0) return lastError();
  return position;
}

Result<void> fsyncFile(int fd) noexcept {
  if (faultFires(Op::Fsync)) return lastError();
  return outcome(retryOnEintr([&] { return ::fsync(fd); }));
}

Result<void> closeFile(int fd) noexcept {
  if (faultFires(Op::Close)) {
    const SysError failure = lastError();
    ::close(fd);  // never leak the descriptor, even when a failure is simulated
    return failure;
  }
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  return outcome(::close(fd));
}

Result<FileStatus> statFile(int fd) noexcept {
  if (faultFires(Op::Stat)) return lastError();
  FileStatus status;
  struct statx facts {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_UID | STATX_INO, &facts) == 0) {
    status.mode = facts.stx_mode;
    status.size = static_cast<off_t>(facts.stx_size);
    status.owner = facts.stx_uid;
    status.device = makedev(facts.stx_dev_major, facts.stx_dev_minor);
    status.inode = facts.stx_ino;
    return status;
  }
  if (errno != ENOSYS) return lastError();
  struct stat info {};  // a kernel without statx
  if (::fstat(fd, &info) != 0) return lastError();
  status.mode = info.st_mode;
  status.size = info.st_size;
  status.owner = info.st_uid;
  status.device = info.st_dev;
  status.inode = info.st_ino;
  return status;
}

Result<void> truncateFile(int fd, off_t length) noexcept {
  if (faultFires(Op::Truncate)) return lastError();
  return outcome(retryOnEintr([&] { return ::ftruncate(fd, length); }));
}

Result<void> renameFile(const char* from, const char* to) noexcept {
  if (faultFires(Op::Rename)) return lastError();
  return outcome(retryOnEintr([&] { return std::rename(from, to); }));
}

Result<void> lockFile(int fd, bool exclusive) noexcept {
  if (faultFires(Op::Lock)) return lastError();
  return outcome(retryOnEintr([&] { return ::flock(fd, exclusive ? LOCK_EX : LOCK_SH); }));
}

Result<void> lockFileWithin(int fd, bool exclusive, std::chrono::milliseconds limit) noexcept {
  if (faultFires(Op::Lock)) return lastError();
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto attempt = [&] { return retryOnEintr([&] { return ::flock(fd, operation); }); };
  if (attempt() == 0) return {};  // the usual case: no clock read, one call
  if (errno != EWOULDBLOCK) return lastError();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Short pauses first: a writer that holds the lock for one record lets go
  // within microseconds.
  std::chrono::milliseconds pause{1};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return lastError();
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{32});
    if (attempt() == 0) return {};
    if (errno != EWOULDBLOCK) return lastError();
  }
}

Result<void> unlockFile(int fd) noexcept {
  return outcome(retryOnEintr([&] { return ::flock(fd, LOCK_UN); }));
}

std::optional<std::uint64_t> fileSizeLimit() noexcept {
  struct rlimit limit {};
  // getrlimit fails only for a bad resource number: read as no limit.
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool passesFileSizeLimit(std::uint64_t end) noexcept {
  // The kernel refuses a size above the limit; exactly the limit is allowed.
  const std::optional<std::uint64_t> limit = fileSizeLimit();
  return limit && end > *limit;
}

FaultHook exchangeFaultHook(FaultHook hook) noexcept { return g_faultHook.exchange(hook, std::memory_order_relaxed); }

}  // namespace tavelo::platform::sys
