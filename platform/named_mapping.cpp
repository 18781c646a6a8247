#include "platform/named_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/named_mapping_request.h"
#include "platform/sys_io.h"
#include "platform/unique_fd.h"

namespace tavelo::platform {
namespace {

// The part after "/" of a shared-memory name is one file name in /dev/shm.
constexpr std::size_t kMaxObjectNameBytes = 255;

bool keptAsIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '.' ||
         byte == '_' || byte == '-';
}

using sys::retryOnEintr;
using sys::UniqueFd;

// An object is ours only when this user owns it and nobody else may touch it.
bool isPrivateObject(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// Gives the new object all its pages now: a sparse object on a full
// shared-memory file system would be refused only later, by a SIGBUS in the
// middle of a write into a view. False with errno set (ENOSPC when full).
bool reservePages(int fd, std::uint32_t size) {
  // posix_fallocate answers the error number itself and leaves errno alone,
  // so this is not a case for retryOnEintr.
  int result = 0;
  do {
    result = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (result == EINTR);
  // A file system that cannot reserve (EOPNOTSUPP) keeps the object sparse.
  if (result == 0 || result == EOPNOTSUPP) return true;
  errno = result;
  return false;
}

// Opens or creates the object; `created` tells which. None, with errno set,
// on failure.
UniqueFd openObject(const std::string& objectName, std::uint32_t size, bool& created) {
  // The name may be removed between a refused exclusive create and the open:
  // try again a few times rather than fail on that race.
  for (int attempt = 0; attempt < 4; ++attempt) {
    UniqueFd fd(retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); }));
    if (fd) {
      // fchmod: a umask of 0200 or 0400 must not leave the owner without access.
      if (::fchmod(fd.get(), 0600) != 0 ||
          retryOnEintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(size)); }) != 0 ||
          !reservePages(fd.get(), size)) {
        const int saved = errno;
        ::shm_unlink(objectName.c_str());
        errno = saved;
        return {};
      }
      created = true;
      return fd;
    }
    if (errno != EEXIST) return {};
    fd.reset(retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR, 0); }));
    if (fd) {
      if (!isPrivateObject(fd.get())) return {};
      created = false;
      return fd;
    }
    if (errno != ENOENT) return {};
  }
  errno = EAGAIN;
  return {};
}

// ---- the guard against objects shrunk under a view ----
//
// A peer of the same user may shrink an object (ftruncate) while this process
// has it mapped; touching a page past the new end raises SIGBUS. Checking the
// size before each access cannot close the gap between the check and the
// access, so the fault itself is handled: a SIGBUS whose address lies in one
// of the views below has the whole view replaced, in place, by private zero
// pages (mmap MAP_FIXED, a plain system call, used here from the handler), so
// that the faulting access and every later one go to memory of this process's
// own, and the view is marked damaged for its users to see (viewDamaged). Any
// other SIGBUS goes to the disposition that was in force before.

struct GuardedView {
  std::atomic<std::uintptr_t> start{0};  // 0: a free entry
  std::atomic<std::size_t> length{0};
  std::atomic<bool> damaged{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the table without a lock");

constexpr std::size_t kGuardedViews = 64;  // views beyond this are mapped unguarded
std::array<GuardedView, kGuardedViews> g_guarded;
struct sigaction g_previousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (GuardedView& view : g_guarded) {
    // Acquire: the length stored before the start was published.
    const std::uintptr_t start = view.start.load(std::memory_order_acquire);
    const std::size_t length = view.length.load(std::memory_order_relaxed);
    if (start == 0 || address < start || address - start >= length) continue;
    const int savedErrno = errno;
    void* const replaced = ::mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = savedErrno;
    if (replaced == MAP_FAILED) break;
    view.damaged.store(true, std::memory_order_relaxed);
    return;  // the access is made again, now in the private pages
  }
  // Not one of our views: as if this handler had never been installed.
  const struct sigaction& previous = g_previousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
             previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // The default action ends the process when the access faults again.
    ::sigaction(SIGBUS, &previous, nullptr);
  }
}

void installBusGuard() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = &onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previousBusAction);
  });
}

void guardView(std::byte* data, std::size_t length) {
  installBusGuard();
  for (GuardedView& view : g_guarded) {
    std::uintptr_t expected = 0;
    // The entry is claimed with a placeholder start of 1 (no view starts
    // there), filled, then published with the real start.
    if (!view.start.compare_exchange_strong(expected, 1, std::memory_order_relaxed)) continue;
    view.length.store(length, std::memory_order_relaxed);
    view.damaged.store(false, std::memory_order_relaxed);
    view.start.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    return;
  }
}

void unguardView(const std::byte* data) {
  for (GuardedView& view : g_guarded) {
    if (view.start.load(std::memory_order_acquire) == reinterpret_cast<std::uintptr_t>(data)) {
      view.start.store(0, std::memory_order_release);
      return;
    }
  }
}

}  // namespace

// The object name of a mapping to create, or nullopt with errno set: EINVAL
// for an empty name or a size of 0, ENAMETOOLONG for a name that does not fit.
std::optional<std::string> objectNameToCreate(std::string_view name, std::uint32_t size) {
  auto objectName = shmObjectName(name);
  if (!objectName) {
    errno = name.empty() ? EINVAL : ENAMETOOLONG;
    return std::nullopt;
  }
  if (size == 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  return objectName;
}

bool viewDamaged(const std::byte* data) noexcept {
  for (const GuardedView& view : g_guarded) {
    if (view.start.load(std::memory_order_acquire) == reinterpret_cast<std::uintptr_t>(data)) {
      return view.damaged.load(std::memory_order_relaxed);
    }
  }
  return false;
}

MappingView mapExistingObject(const std::string& objectName) {
  const UniqueFd fd(retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR | O_NOFOLLOW, 0); }));
  if (!fd) return {};
  struct stat st {};
  if (!isPrivateObject(fd.get()) || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  // The view keeps the object; the descriptor is closed when this returns.
  void* const data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (data == MAP_FAILED) return {};
  auto* bytes = static_cast<std::byte*>(data);
  guardView(bytes, size);
  return {bytes, size};
}

void unmapExistingObject(const MappingView& view) {
  if (!view) return;
  unguardView(view.data);
  ::munmap(view.data, view.size);
}

std::optional<std::string> shmObjectName(std::string_view mappingName, uid_t uid) {
  if (mappingName.empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name = "/tavelo-" + std::to_string(uid) + "-";
  for (const char c : mappingName) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptAsIs(byte)) {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
    if (name.size() - 1 > kMaxObjectNameBytes) return std::nullopt;
  }
  return name;
}

std::optional<std::string> shmObjectName(std::string_view mappingName) {
  return shmObjectName(mappingName, ::geteuid());
}

PosixNamedMappings::PosixNamedMappings() : m_creator(::getpid()) {}

PosixNamedMappings::~PosixNamedMappings() {
  releaseCreatedMappings();
  const std::lock_guard lock(m_mutex);
  for (const auto& [handle, fd] : m_handles) ::close(fd);
}

MappingHandle PosixNamedMappings::createFileMapping(std::string_view name, std::uint32_t size) {
  const auto objectName = objectNameToCreate(name, size);
  if (!objectName) return 0;
  const std::lock_guard lock(m_mutex);
  bool created = false;
  UniqueFd fd = openObject(*objectName, size, created);
  if (!fd) return 0;
  if (created) m_created.insert(*objectName);
  while (m_nextHandle == 0 || m_handles.contains(m_nextHandle)) ++m_nextHandle;
  const MappingHandle handle = m_nextHandle++;
  m_handles.emplace(handle, fd.release());  // closed by closeHandle or the destructor
  return handle;
}

MappingView PosixNamedMappings::mapViewOfFile(MappingHandle handle, std::size_t size) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_handles.find(handle);
  if (it == m_handles.end()) {
    errno = EBADF;
    return {};
  }
  struct stat st {};
  if (::fstat(it->second, &st) != 0) return {};
  const auto realSize = static_cast<std::size_t>(st.st_size);
  if (size == 0) size = realSize;
  if (size == 0 || size > realSize) {
    errno = ENXIO;
    return {};
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, it->second, 0);
  if (data == MAP_FAILED) return {};
  auto* bytes = static_cast<std::byte*>(data);
  m_views.emplace(bytes, size);
  guardView(bytes, size);
  return {bytes, size};
}

bool PosixNamedMappings::unmapViewOfFile(std::byte* data) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_views.find(data);
  if (it == m_views.end()) {
    errno = EINVAL;
    return false;
  }
  unguardView(it->first);
  const int result = ::munmap(it->first, it->second);
  m_views.erase(it);
  return result == 0;
}

bool PosixNamedMappings::closeHandle(MappingHandle handle) {
  const std::lock_guard lock(m_mutex);
  const auto it = m_handles.find(handle);
  if (it == m_handles.end()) {
    errno = EBADF;
    return false;
  }
  const int fd = it->second;
  m_handles.erase(it);
  return ::close(fd) == 0;
}

void PosixNamedMappings::releaseCreatedMappings() {
  const std::lock_guard lock(m_mutex);
  // A forked child inherits the table but the objects are its parent's.
  if (::getpid() == m_creator) {
    for (const std::string& name : m_created) ::shm_unlink(name.c_str());
  }
  m_created.clear();
}

namespace {

NamedMappings* g_mappings = nullptr;

PosixNamedMappings& posixMappings() {
  // Destroyed at normal exit, which removes the objects this process created.
  static PosixNamedMappings mappings;
  return mappings;
}

}  // namespace

NamedMappings& namedMappings() { return g_mappings != nullptr ? *g_mappings : posixMappings(); }

NamedMappings* setNamedMappings(NamedMappings* mappings) { return std::exchange(g_mappings, mappings); }

void releaseCreatedMappings() { namedMappings().releaseCreatedMappings(); }

}  // namespace tavelo::platform
