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

// Writes `size` bytes with `write(done)`, which writes from byte `done` on,
// until all are written or a call fails.
template <typename Write>
ssize_t writeEvery(std::size_t size, Write write) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retryOnEintr([&] { return write(done); });
    if (n < 0) return -1;
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

int openFile(const char* path, int flags, mode_t mode) {
  if (faultFires(Op::Open)) return -1;
  return retryOnEintr([&] { return ::open(path, flags | O_CLOEXEC, mode); });
}

ssize_t readAll(int fd, void* data, std::size_t size) {
  if (faultFires(Op::Read)) return -1;
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = retryOnEintr([&] { return ::read(fd, bytes + done, size - done); });
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

ssize_t writeAll(int fd, const void* data, std::size_t size) {
  if (faultFires(Op::Write)) return -1;
  const auto* bytes = static_cast<const char*>(data);
  return writeEvery(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

ssize_t writeAllAt(int fd, const void* data, std::size_t size, off_t offset) {
  if (faultFires(Op::Write)) return -1;
  const auto* bytes = static_cast<const char*>(data);
  return writeEvery(size, [&](std::size_t done) {
    return ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
  });
}

off_t seekFile(int fd, off_t offset, int whence) {
  if (faultFires(Op::Seek)) return -1;
  return ::lseek(fd, offset, whence);
}

int fsyncFile(int fd) {
  if (faultFires(Op::Fsync)) return -1;
  return retryOnEintr([&] { return ::fsync(fd); });
}

int closeFile(int fd) {
  if (faultFires(Op::Close)) {
    const int saved = errno;
    ::close(fd);  // never leak the descriptor, even when a failure is simulated
    errno = saved;
    return -1;
  }
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  return ::close(fd);
}

int statFile(int fd, FileStatus& status) {
  if (faultFires(Op::Stat)) return -1;
  struct statx facts {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_UID | STATX_INO, &facts) == 0) {
    status.mode = facts.stx_mode;
    status.size = static_cast<off_t>(facts.stx_size);
    status.owner = facts.stx_uid;
    status.device = makedev(facts.stx_dev_major, facts.stx_dev_minor);
    status.inode = facts.stx_ino;
    return 0;
  }
  if (errno != ENOSYS) return -1;
  struct stat info {};  // a kernel without statx
  if (::fstat(fd, &info) != 0) return -1;
  status.mode = info.st_mode;
  status.size = info.st_size;
  status.owner = info.st_uid;
  status.device = info.st_dev;
  status.inode = info.st_ino;
  return 0;
}

int truncateFile(int fd, off_t length) {
  if (faultFires(Op::Truncate)) return -1;
  return retryOnEintr([&] { return ::ftruncate(fd, length); });
}

int renameFile(const char* from, const char* to) {
  if (faultFires(Op::Rename)) return -1;
  return retryOnEintr([&] { return std::rename(from, to); });
}

int lockFile(int fd, bool exclusive) {
  if (faultFires(Op::Lock)) return -1;
  return retryOnEintr([&] { return ::flock(fd, exclusive ? LOCK_EX : LOCK_SH); });
}

int lockFileWithin(int fd, bool exclusive, std::chrono::milliseconds limit) {
  if (faultFires(Op::Lock)) return -1;
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto attempt = [&] { return retryOnEintr([&] { return ::flock(fd, operation); }); };
  if (attempt() == 0) return 0;  // the usual case: no clock read, one call
  if (errno != EWOULDBLOCK) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Short pauses first: a writer that holds the lock for one record lets go
  // within microseconds.
  std::chrono::milliseconds pause{1};
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{32});
    if (attempt() == 0) return 0;
    if (errno != EWOULDBLOCK) return -1;
  }
}

int unlockFile(int fd) {
  return retryOnEintr([&] { return ::flock(fd, LOCK_UN); });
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
