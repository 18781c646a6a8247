#include "platform/named_mapping_internal.h"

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
#include <new>
#include <utility>

#include <tavelo/platform/unique_fd.h>
#include "platform/named_mapping_request.h"
#include "platform/sys_io_internal.h"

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

// True, with errno EFBIG, when an object of `size` bytes passes the
// process's file-size limit (ulimit -f).
bool refusedByFileSizeLimit(std::uint32_t size) {
  if (!sys::passesFileSizeLimit(size)) return false;
  errno = EFBIG;
  return true;
}

struct OpenedObject {
  UniqueFd fd;
  bool created = false;  // made now, not found
};

// Opens or creates the object.
Result<OpenedObject> openObject(const std::string& objectName, std::uint32_t size) {
  // The name may be removed between a refused exclusive create and the open:
  // try again a few times rather than fail on that race.
  for (int attempt = 0; attempt < 4; ++attempt) {
    UniqueFd fd(retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); }));
    if (fd) {
      // Growing the object past the process's file-size limit would raise
      // SIGXFSZ, which ends the process by default: refused with EFBIG first.
      // fchmod: a umask of 0200 or 0400 must not leave the owner without access.
      const char* failed = nullptr;
      if (refusedByFileSizeLimit(size)) {
        failed = "cannot grow ";
      } else if (::fchmod(fd.get(), 0600) != 0) {
        failed = "cannot restrict ";
      } else if (retryOnEintr([&] { return ::ftruncate(fd.get(), static_cast<off_t>(size)); }) != 0) {
        failed = "cannot size ";
      } else if (!reservePages(fd.get(), size)) {
        failed = "cannot reserve the pages of ";
      }
      if (failed != nullptr) {
        const int saved = errno;
        ::shm_unlink(objectName.c_str());
        return SysError::withContext(saved, failed + objectName);
      }
      return OpenedObject{std::move(fd), true};
    }
    if (errno != EEXIST) return SysError::withContext(errno, "cannot create " + objectName);
    fd.reset(retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR, 0); }));
    if (fd) {
      if (!isPrivateObject(fd.get())) return SysError::withContext(errno, "refused " + objectName);
      return OpenedObject{std::move(fd), false};
    }
    if (errno != ENOENT) return SysError::withContext(errno, "cannot open " + objectName);
  }
  return SysError::withContext(EAGAIN, "cannot create or open " + objectName);
}

// ---- the guard against objects shrunk under a view ----
//
// A peer of the same user may shrink an object (ftruncate) while this process
// has it mapped; touching a page past the new end raises SIGBUS. Checking the
// size before each access cannot close the gap between the check and the
// access, so the fault itself is handled: a SIGBUS raised by a fault
// (si_code BUS_ADRERR or BUS_OBJERR) at an address in one of the views below
// has the whole view replaced, in place, by private zero pages (mmap
// MAP_FIXED, a plain system call, used here from the handler), so that the
// faulting access and every later one go to memory of this process's own, and
// the view is marked damaged for its users to see (viewDamaged).
//
// Every other SIGBUS (a fault elsewhere, or one sent by kill, sigqueue or
// tgkill, whatever address it claims) goes at once to the action in force
// before the handler was installed: its handler, or the default action, which
// ends the process. The handler is installed when the first guarded view is
// mapped, never before, and not at all once the program has turned the guard
// off (setViewGuardEnabled).

struct GuardedView {
  std::atomic<std::uintptr_t> start{0};  // 0: a free entry
  std::atomic<std::size_t> length{0};
  std::atomic<bool> damaged{false};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler reads the table without a lock");

// The table holds any number of views: blocks of entries chained one after
// the other. A block, once linked, is never freed or moved, so the handler
// can walk the chain at any moment without a lock; only the writers (mapping
// and unmapping, under g_guardWriters) change entries and link new blocks.
struct GuardBlock {
  std::array<GuardedView, 64> views;
  std::atomic<GuardBlock*> next{nullptr};
};
static_assert(std::atomic<GuardBlock*>::is_always_lock_free, "the signal handler follows the chain without a lock");

GuardBlock g_firstBlock;
std::mutex g_guardWriters;
bool g_guardEnabled = true;     // under g_guardWriters
bool g_guardInstalled = false;  // under g_guardWriters
// The action in force before ours; written before the handler is installed
// and read only by the handler while it is.
struct sigaction g_previousBusAction {};

template <typename Visit>
void forEachGuardedView(Visit visit) noexcept {
  // Acquire: a block's entries were set up before it was linked.
  for (GuardBlock* block = &g_firstBlock; block != nullptr; block = block->next.load(std::memory_order_acquire)) {
    for (GuardedView& view : block->views) {
      if (visit(view)) return;
    }
  }
}

// A SIGBUS the kernel raised for an access that faulted; SI_USER, SI_QUEUE,
// SI_TKILL and every other sent signal have a code of 0 or less.
bool isAccessFault(const siginfo_t* info) noexcept {
  return info != nullptr && (info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR);
}

void onBusError(int signal, siginfo_t* info, void* context);

struct sigaction guardAction(const struct sigaction& previous) {
  struct sigaction action {};
  action.sa_sigaction = &onBusError;
  // SA_NODEFER: a SIGBUS passed on to the default action must reach the
  // process at once, from inside this handler. SA_RESTART and SA_ONSTACK as
  // the program asked for its own handler.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | (previous.sa_flags & (SA_RESTART | SA_ONSTACK));
  sigemptyset(&action.sa_mask);
  return action;
}

// Hands a SIGBUS that is not ours to the action in force before, as if this
// handler had never been installed.
void passOn(int signal, siginfo_t* info, void* context) noexcept {
  const struct sigaction& previous = g_previousBusAction;
  const bool siginfoHandler = (previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr;
  const bool plainHandler =
      (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
  if (siginfoHandler || plainHandler) {
    // With the signal mask the program's handler asked for.
    sigset_t mask = previous.sa_mask;
    if ((previous.sa_flags & SA_NODEFER) == 0) sigaddset(&mask, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &mask, &before);
    if (siginfoHandler) {
      previous.sa_sigaction(signal, info, context);
    } else {
      previous.sa_handler(signal);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  const bool fault = isAccessFault(info);
  if (previous.sa_handler == SIG_IGN && !fault) return;  // a sent signal the program ignores
  // The default action (or an ignored fault, which the kernel ends the
  // process for too): put it in force and let it act now.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
  if (fault) return;  // the access is made again and faults under the default action
  ::raise(signal);    // ends the process here (SA_NODEFER: not blocked)
  // Still running: the default action does nothing to this process (pid 1 of
  // a namespace). The guard stays in force.
  const struct sigaction ours = guardAction(previous);
  ::sigaction(signal, &ours, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context) {
  if (isAccessFault(info)) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    bool replaced = false;
    forEachGuardedView([&](GuardedView& view) {
      // Acquire: the length stored before the start was published.
      const std::uintptr_t start = view.start.load(std::memory_order_acquire);
      const std::size_t length = view.length.load(std::memory_order_relaxed);
      if (start == 0 || address < start || address - start >= length) return false;
      const int savedErrno = errno;
      void* const pages = ::mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      errno = savedErrno;
      if (pages != MAP_FAILED) {
        view.damaged.store(true, std::memory_order_relaxed);
        replaced = true;
      }
      return true;
    });
    if (replaced) return;  // the access is made again, now in the private pages
  }
  passOn(signal, info, context);
}

// Installs the handler if it is not yet; false, with errno set, when it
// cannot be. Called under g_guardWriters.
bool installBusGuard() {
  if (g_guardInstalled) return true;
  // Read first and installed after, so the handler never sees the previous
  // action half written.
  struct sigaction previous {};
  if (::sigaction(SIGBUS, nullptr, &previous) != 0) return false;
  g_previousBusAction = previous;
  const struct sigaction action = guardAction(previous);
  if (::sigaction(SIGBUS, &action, nullptr) != 0) return false;
  g_guardInstalled = true;
  return true;
}

// Enters a new view in the table. False, with errno set, when it cannot be
// guarded (no memory for another block, or no handler): the caller refuses
// the view rather than hand out one a shrink would kill the process with.
bool guardView(std::byte* data, std::size_t length) {
  const std::lock_guard lock(g_guardWriters);
  if (!g_guardEnabled) return true;  // the program turned the guard off
  if (!installBusGuard()) return false;
  GuardedView* entry = nullptr;
  GuardBlock* last = &g_firstBlock;
  forEachGuardedView([&](GuardedView& view) {
    if (view.start.load(std::memory_order_relaxed) != 0) return false;
    entry = &view;
    return true;
  });
  if (entry == nullptr) {
    while (GuardBlock* next = last->next.load(std::memory_order_relaxed)) last = next;
    auto* block = new (std::nothrow) GuardBlock;
    if (block == nullptr) {
      errno = ENOMEM;
      return false;
    }
    entry = &block->views[0];
    last->next.store(block, std::memory_order_release);  // never freed: the handler may be walking it
  }
  entry->length.store(length, std::memory_order_relaxed);
  entry->damaged.store(false, std::memory_order_relaxed);
  // Release: the length and the cleared mark are seen with the start.
  entry->start.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
  return true;
}

void unguardView(const std::byte* data) {
  const std::lock_guard lock(g_guardWriters);
  forEachGuardedView([&](GuardedView& view) {
    if (view.start.load(std::memory_order_relaxed) != reinterpret_cast<std::uintptr_t>(data)) return false;
    view.start.store(0, std::memory_order_release);
    return true;
  });
}

}  // namespace

Result<std::string> objectNameToCreate(std::string_view name, std::uint32_t size) {
  if (size == 0) return SysError::withContext(EINVAL, "a mapping of 0 bytes");
  return shmObjectName(name);
}

bool viewDamaged(const std::byte* data) noexcept {
  bool damaged = false;
  forEachGuardedView([&](const GuardedView& view) {
    if (view.start.load(std::memory_order_acquire) != reinterpret_cast<std::uintptr_t>(data)) return false;
    damaged = view.damaged.load(std::memory_order_relaxed);
    return true;
  });
  return damaged;
}

void setViewGuardEnabled(bool enabled) noexcept {
  const std::lock_guard lock(g_guardWriters);
  g_guardEnabled = enabled;
  if (enabled || !g_guardInstalled) return;
  // Put back what was there before, unless the program has installed a
  // SIGBUS action of its own since (then it is left alone).
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
      current.sa_sigaction == &onBusError) {
    ::sigaction(SIGBUS, &g_previousBusAction, nullptr);
  }
  g_guardInstalled = false;
}

Result<MappingView> mapExistingObject(const std::string& objectName) {
  try {
    const UniqueFd fd(retryOnEintr([&] { return ::shm_open(objectName.c_str(), O_RDWR | O_NOFOLLOW, 0); }));
    if (!fd) return SysError::withContext(errno, "cannot open " + objectName);
    if (!isPrivateObject(fd.get())) return SysError::withContext(errno, "refused " + objectName);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return SysError::withContext(errno, "cannot inspect " + objectName);
    if (st.st_size <= 0) return SysError::withContext(ENODATA, "nothing to map in " + objectName);
    const auto size = static_cast<std::size_t>(st.st_size);
    // The view keeps the object; the descriptor is closed when this returns.
    void* const data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) return SysError::withContext(errno, "cannot map " + objectName);
    auto* bytes = static_cast<std::byte*>(data);
    if (!guardView(bytes, size)) {
      const int saved = errno;
      ::munmap(data, size);
      return SysError::withContext(saved, "cannot guard the view of " + objectName);
    }
    return MappingView{bytes, size};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

void unmapExistingObject(const MappingView& view) {
  if (!view) return;
  unguardView(view.data);
  ::munmap(view.data, view.size);
}

Result<std::string> shmObjectName(std::string_view mappingName, uid_t uid) {
  if (mappingName.empty()) return SysError::withContext(EINVAL, "an empty mapping name");
  try {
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
      if (name.size() - 1 > kMaxObjectNameBytes) {
        return SysError::withContext(ENAMETOOLONG,
                                     "a mapping name of " + std::to_string(mappingName.size()) + " bytes");
      }
    }
    return name;
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<std::string> shmObjectName(std::string_view mappingName) { return shmObjectName(mappingName, ::geteuid()); }

PosixNamedMappings::PosixNamedMappings() : m_creator(::getpid()) {}

PosixNamedMappings::~PosixNamedMappings() {
  releaseCreatedMappings();
  const std::lock_guard lock(m_mutex);
  for (const auto& [handle, fd] : m_handles) ::close(fd);
}

Result<MappingHandle> PosixNamedMappings::createFileMapping(std::string_view name, std::uint32_t size) {
  try {
    Result<std::string> objectName = objectNameToCreate(name, size);
    if (!objectName) return objectName.error();
    const std::lock_guard lock(m_mutex);
    Result<OpenedObject> object = openObject(*objectName, size);
    if (!object) return object.error();
    // Entered before the handle is: a failure below leaves the name to be
    // removed at exit rather than an object nobody removes.
    if (object->created) m_created.insert(*objectName);
    while (m_nextHandle == 0 || m_handles.contains(m_nextHandle)) ++m_nextHandle;
    const MappingHandle handle = m_nextHandle;
    m_handles.emplace(handle, object->fd.get());  // closed by closeHandle or the destructor
    static_cast<void>(object->fd.release());
    ++m_nextHandle;
    return handle;
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<MappingView> PosixNamedMappings::mapViewOfFile(MappingHandle handle, std::size_t size) {
  try {
    const std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return SysError::withContext(EBADF, "mapping handle " + std::to_string(handle));
    struct stat st {};
    if (::fstat(it->second, &st) != 0) return SysError::withContext(errno, "cannot inspect the mapped object");
    const auto realSize = static_cast<std::size_t>(st.st_size);
    if (size == 0) size = realSize;
    if (size == 0 || size > realSize) {
      return SysError::withContext(
          ENXIO, "a view of " + std::to_string(size) + " bytes of an object of " + std::to_string(realSize));
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, it->second, 0);
    if (data == MAP_FAILED) return SysError::withContext(errno, "cannot map the view");
    auto* bytes = static_cast<std::byte*>(data);
    if (!guardView(bytes, size)) {
      const int saved = errno;
      ::munmap(data, size);
      return SysError::withContext(saved, "cannot guard the view");
    }
    try {
      m_views.emplace(bytes, size);
    } catch (...) {
      unguardView(bytes);
      ::munmap(data, size);
      throw;
    }
    return MappingView{bytes, size};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<void> PosixNamedMappings::unmapViewOfFile(std::byte* data) {
  try {
    const std::lock_guard lock(m_mutex);
    const auto it = m_views.find(data);
    if (it == m_views.end()) return SysError::withContext(EINVAL, "not a view of a mapping");
    unguardView(it->first);
    const int result = ::munmap(it->first, it->second);
    const int saved = errno;
    m_views.erase(it);
    if (result != 0) return SysError::withContext(saved, "cannot unmap the view");
    return {};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<void> PosixNamedMappings::closeHandle(MappingHandle handle) {
  try {
    const std::lock_guard lock(m_mutex);
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return SysError::withContext(EBADF, "mapping handle " + std::to_string(handle));
    const int fd = it->second;
    m_handles.erase(it);
    if (::close(fd) != 0) return SysError::withContext(errno, "cannot close mapping handle " + std::to_string(handle));
    return {};
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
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
