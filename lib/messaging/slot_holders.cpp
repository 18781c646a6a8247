#include "lib/messaging/slot_holders_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "platform/named_mapping_internal.h"
#include "platform/sys_io_internal.h"

namespace tavelo::messaging {
namespace {

namespace sys = platform::sys;
using platform::Result;

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free &&
                  std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "holders and the journal are written by several processes without a lock");
// A holder's pid and check are one 64-bit word, changed by one atomic step.
static_assert(alignof(TBufferTail) == 8 && kTailAlignment % 8 == 0);
// The slot's state word: Used, Sent and the two bytes after them, 4-aligned
// in a page-aligned view (slot i's Used at 20 + 8 * i).
static_assert((offsetof(buffer::TGlobalMem, Slots) + offsetof(buffer::TBuffSlot, Used)) % 4 == 0 &&
              sizeof(buffer::TBuffSlot) % 4 == 0);

// What a process says of itself on each hold: read once, and again in a
// forked child, which must not hold slots in its parent's name.
struct Self {
  std::atomic<pid_t> pid{0};
  std::atomic<std::uint64_t> startTime{0};
};
Self g_self;
void readSelf() noexcept {
  const pid_t pid = ::getpid();
  g_self.startTime.store(processStartTime(pid).value_or(0), std::memory_order_relaxed);
  g_self.pid.store(pid, std::memory_order_relaxed);
}
const Self& self() noexcept {
  static const int registered = [] {
    readSelf();
    return ::pthread_atfork(nullptr, nullptr, readSelf);
  }();
  static_cast<void>(registered);
  return g_self;
}

std::uint64_t holderWord(std::uint32_t pid, std::uint32_t check) {
  return static_cast<std::uint64_t>(pid) | (static_cast<std::uint64_t>(check) << 32);
}

std::uint32_t slotWord(const std::byte* object, std::size_t slot) {
  auto* word = reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(object) + offsetof(buffer::TGlobalMem, Slots) +
                                                slot * sizeof(buffer::TBuffSlot) + offsetof(buffer::TBuffSlot, Used));
  // Acquire: pairs with the release of whoever changed the slot last.
  return std::atomic_ref<std::uint32_t>(*word).load(std::memory_order_acquire);
}

// What /proc/PID/stat says of a process: its state letter and start time
// (field 22, clock ticks after boot). False with errno when not readable.
bool readStat(pid_t pid, char& state, std::uint64_t& start) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const Result<sys::UniqueFd> file = sys::openFile(path, O_RDONLY | O_CLOEXEC);
  if (!file) {
    errno = file.error().code;
    return false;
  }
  char text[1024];
  const Result<std::size_t> got = sys::readAll(file->get(), text, sizeof text - 1);
  if (!got || *got == 0) {
    errno = EIO;
    return false;
  }
  text[*got] = '\0';
  const char* const close = std::strrchr(text, ')');  // the name may hold anything, ')' included
  unsigned long long ticks = 0;
  // After the name: the state (field 3), fields 4 to 21, then the start time.
  if (close == nullptr ||
      std::sscanf(close + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                  &ticks) != 2) {
    errno = EIO;
    return false;
  }
  start = ticks;
  return true;
}

// Whether a process of `pid` started at `startTime` may still be running: no
// /proc entry, a zombie, or another start time prove it gone.
bool mayBeRunning(pid_t pid, std::uint64_t startTime) {
  char state = 0;
  std::uint64_t start = 0;
  if (!readStat(pid, state, start)) return errno != ENOENT && errno != ESRCH;  // unreadable: not provably gone
  if (state == 'Z' || state == 'X') return false;
  return start == startTime;
}

// The objects createBufferObject made, removed at normal exit by their maker.
struct CreatedObjects {
  std::mutex mutex;
  std::set<std::string> names;
  pid_t creator = ::getpid();
  void releaseAll() {
    const std::lock_guard lock(mutex);
    if (::getpid() == creator) {
      for (const std::string& name : names) ::shm_unlink(name.c_str());
    }
    names.clear();
  }
  ~CreatedObjects() { releaseAll(); }
};
CreatedObjects& createdObjects() {
  static CreatedObjects objects;
  return objects;
}

std::uint64_t randomToken() {
  std::random_device random;
  const std::uint64_t token = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  return token == 0 ? 1 : token;
}

// The real objects: created O_EXCL, checked, locked, sized, tokened.
BufferObject createPosixObject(std::string_view name, std::size_t totalSize) {
  BufferObject object;
  object.totalSize = totalSize;
  const platform::Result<std::string> objectName = platform::shmObjectName(name);
  if (!objectName) {
    object.error = objectName.error().code;
    return object;
  }
  const std::size_t size = objectSize(static_cast<std::int64_t>(totalSize));
  // Growing the object past the file-size limit would end the process on
  // SIGXFSZ: refused before, with EFBIG.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    object.error = EFBIG;
    return object;
  }
  // Exclusive, not following a link: a name that exists, whoever made it, is
  // left alone and another name is chosen by the caller.
  sys::UniqueFd fd(sys::retryOnEintr(
      [&] { return ::shm_open(objectName->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (!fd) {
    object.error = errno;
    return object;
  }
  const auto fail = [&](int error) {
    ::shm_unlink(objectName->c_str());
    object.error = error;
    object.lock.reset();
    return std::move(object);
  };
  // Locked before it has a size: a starting server that finds the name
  // takes neither an empty object nor a half-laid one for an ended server's
  // (it needs the lock and a valid tail). A server looking at it holds the
  // lock for a moment only.
  if (const Result<void> locked = sys::lockFileWithin(fd.get(), true, std::chrono::milliseconds(500)); !locked) {
    return fail(locked.error().code);
  }
  struct stat st {};
  // fchmod: a umask of 0200 or 0400 must not leave the owner without access.
  if (::fchmod(fd.get(), 0600) != 0 || ::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != 0) return fail(EACCES);
  if (const Result<void> sized = sys::truncateFile(fd.get(), static_cast<off_t>(size)); !sized) {
    return fail(sized.error().code);
  }
  int reserved = 0;
  do {
    reserved = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
  } while (reserved == EINTR);
  if (reserved != 0 && reserved != EOPNOTSUPP) return fail(reserved);
  // The token, written through this descriptor and found again in the view
  // mapped by name: the view is of the object created here.
  const std::uint64_t token = randomToken();
  const off_t tokenAt = static_cast<off_t>(tailOffset(static_cast<std::int64_t>(totalSize)) +
                                           offsetof(TBufferTail, Head) + offsetof(TTailHeader, Token));
  if (const Result<void> written = sys::writeAllAt(fd.get(), &token, sizeof token, tokenAt); !written) {
    return fail(written.error().code);
  }
  object.lock = std::move(fd);
  object.name = *objectName;
  const platform::Result<platform::MappingView> mapped = platform::mapExistingObject(*objectName);
  if (mapped) object.view = *mapped;
  if (!object.view || object.view.size != size || object.tail()->Head.Token != token) {
    const int error = object.view ? EACCES : mapped.error().code;
    platform::unmapExistingObject(object.view);
    object.view = {};
    return fail(error);
  }
  try {
    CreatedObjects& created = createdObjects();
    const std::lock_guard lock(created.mutex);
    created.names.insert(*objectName);
  } catch (...) {
    // Not remembered: the object outlives this process (a starting server removes it).
  }
  return object;
}

}  // namespace

std::optional<std::uint64_t> processStartTime(pid_t pid) noexcept {
  char state = 0;
  std::uint64_t start = 0;
  if (!readStat(pid, state, start)) return std::nullopt;
  return start;
}

std::uint64_t ownPidNamespace() noexcept {
  struct stat st {};
  if (::stat("/proc/self/ns/pid", &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

TBufferTail* BufferObject::tail() const noexcept {
  if (!view || view.size < objectSize(static_cast<std::int64_t>(totalSize))) return nullptr;
  return reinterpret_cast<TBufferTail*>(view.data + tailOffset(static_cast<std::int64_t>(totalSize)));
}

BufferObject createBufferObject(std::string_view name, std::size_t totalSize) noexcept {
  try {
    if (dynamic_cast<platform::PosixNamedMappings*>(&platform::namedMappings()) != nullptr) {
      return createPosixObject(name, totalSize);
    }
    // Other mappings (the tests' in-process fakes): no lock to take; a name
    // that exists is refused all the same.
    BufferObject object;
    object.totalSize = totalSize;
    platform::NamedMappings& mappings = platform::namedMappings();
    const auto size = static_cast<std::uint32_t>(objectSize(static_cast<std::int64_t>(totalSize)));
    int failed = 0;
    if (const platform::Result<platform::MappingHandle> handle = mappings.createFileMapping(name, size)) {
      object.handle = *handle;
      if (const platform::Result<platform::MappingView> view = mappings.mapViewOfFile(object.handle, 0)) {
        object.view = *view;
      } else {
        failed = view.error().code;
      }
    } else {
      failed = handle.error().code;
    }
    if (!object.view || object.view.size != size) {
      object.error = object.view ? EEXIST : failed;
      if (object.view) static_cast<void>(mappings.unmapViewOfFile(object.view.data));
      if (object.handle != 0) static_cast<void>(mappings.closeHandle(object.handle));
      object.view = {};
      object.handle = 0;
      return object;
    }
    std::uint64_t token = randomToken();
    std::memcpy(&object.tail()->Head.Token, &token, sizeof token);
    return object;
  } catch (...) {
    BufferObject object;
    object.error = ENOMEM;
    return object;
  }
}

void releaseBufferObjects() noexcept { createdObjects().releaseAll(); }

void releaseBufferObject(BufferObject& object) noexcept {
  if (object.handle != 0) {
    static_cast<void>(platform::namedMappings().unmapViewOfFile(object.view.data));
    static_cast<void>(platform::namedMappings().closeHandle(object.handle));
  } else if (object.view) {
    platform::unmapExistingObject(object.view);
  }
  if (object.lock && !object.name.empty()) {
    // Made here, exclusively, and still locked: ours to remove.
    ::shm_unlink(object.name.c_str());
    forgetBufferObject(object.name);
  }
  object.view = {};
  object.handle = 0;
  object.lock.reset();
}

void forgetBufferObject(const std::string& objectName) noexcept {
  try {
    CreatedObjects& created = createdObjects();
    const std::lock_guard lock(created.mutex);
    created.names.erase(objectName);
  } catch (...) {
    // Nothing to forget.
  }
}

bool tailValid(const std::byte* view, std::size_t viewSize, std::size_t at) noexcept {
  if (view == nullptr || at % alignof(TBufferTail) != 0 || at > viewSize || viewSize - at < sizeof(TBufferTail)) {
    return false;
  }
  auto* head = reinterpret_cast<TTailHeader*>(const_cast<std::byte*>(view) + at);
  // Acquire: the magic is stored last, with release, by the receiver.
  return std::atomic_ref<std::uint32_t>(head->Magic).load(std::memory_order_acquire) == kTailMagic &&
         head->Version == kTailVersion;
}

SlotHolders::~SlotHolders() { drop(); }

void SlotHolders::drop() noexcept {
  if (m_view) {
    if (m_viewFromSeam) {
      static_cast<void>(platform::namedMappings().unmapViewOfFile(m_view.data));
    } else {
      platform::unmapExistingObject(m_view);
    }
  }
  m_view = {};
  m_viewFromSeam = false;
  m_object = nullptr;
  m_tail = nullptr;
}

bool SlotHolders::create(std::byte* object, std::size_t totalSize) noexcept {
  drop();
  if (object == nullptr) return false;
  auto* tail = reinterpret_cast<TBufferTail*>(object + tailOffset(static_cast<std::int64_t>(totalSize)));
  const std::uint64_t token = tail->Head.Token;
  std::memset(tail, 0, sizeof *tail);
  tail->Head.Version = kTailVersion;
  tail->Head.PidNamespace = ownPidNamespace();
  tail->Head.Token = token;
  tail->Head.NextSequence = 1;
  // Release: whoever reads the magic sees the tail laid out.
  std::atomic_ref<std::uint32_t>(tail->Head.Magic).store(kTailMagic, std::memory_order_release);
  m_object = object;
  m_tail = tail;
  return true;
}

bool SlotHolders::open(std::string_view mappingName, std::int64_t totalSize) noexcept {
  drop();
  if (totalSize <= 0) return false;
  try {
    const std::size_t size = objectSize(totalSize);
    if (dynamic_cast<platform::PosixNamedMappings*>(&platform::namedMappings()) != nullptr) {
      const platform::Result<std::string> objectName = platform::shmObjectName(mappingName);
      if (!objectName) return false;
      // Never creates.
      if (const platform::Result<platform::MappingView> view = platform::mapExistingObject(*objectName)) m_view = *view;
    } else {
      platform::NamedMappings& mappings = platform::namedMappings();
      const platform::Result<platform::MappingHandle> handle =
          mappings.createFileMapping(mappingName, static_cast<std::uint32_t>(size));
      if (handle) {
        if (const platform::Result<platform::MappingView> view = mappings.mapViewOfFile(*handle, 0)) m_view = *view;
        static_cast<void>(mappings.closeHandle(*handle));  // the view stays
      }
      m_viewFromSeam = true;
    }
  } catch (...) {
    m_view = {};
  }
  const std::size_t at = tailOffset(totalSize);
  if (!tailValid(m_view.data, m_view.size, at) || platform::viewDamaged(m_view.data)) {
    drop();
    return false;
  }
  auto* tail = reinterpret_cast<TBufferTail*>(m_view.data + at);
  if (tail->Head.PidNamespace == 0 || tail->Head.PidNamespace != ownPidNamespace()) {
    drop();
    return false;
  }
  m_object = m_view.data;
  m_tail = tail;
  return true;
}

void SlotHolders::hold(buffer::UWord slot) noexcept {
  if (m_tail == nullptr || slot >= buffer::kSlotCount) return;
  const Self& me = self();
  const auto pid = static_cast<std::uint32_t>(me.pid.load(std::memory_order_relaxed));
  const std::uint64_t start = me.startTime.load(std::memory_order_relaxed);
  const std::uint32_t word = slotWord(m_object, slot);
  TSlotHolder& entry = m_tail->Holders[slot];
  std::atomic_ref<std::uint64_t>(entry.StartTime).store(start, std::memory_order_relaxed);
  std::atomic_ref<std::uint32_t>(entry.SlotWord).store(word, std::memory_order_relaxed);
  // Release: a reclaimer that reads the pid and check reads the fields above.
  std::atomic_ref<std::uint64_t>(entry.PidAndCheck)
      .store(holderWord(pid, holderCheck(slot, pid, start, word)), std::memory_order_release);
}

void SlotHolders::release(buffer::UWord slot) noexcept {
  if (m_tail == nullptr || slot >= buffer::kSlotCount) return;
  // Release: the holder is cleared before the send that follows is seen.
  std::atomic_ref<std::uint64_t>(m_tail->Holders[slot].PidAndCheck).store(0, std::memory_order_release);
}

void SlotHolders::clearAll() noexcept {
  if (m_tail == nullptr) return;
  for (TSlotHolder& entry : m_tail->Holders) {
    std::atomic_ref<std::uint64_t>(entry.PidAndCheck).store(0, std::memory_order_release);
  }
}

std::size_t SlotHolders::reclaim(buffer::TOBuffer& buffer) noexcept {
  if (m_tail == nullptr) return 0;
  std::size_t freed = 0;
  for (std::size_t slot = 0; slot < buffer.BuffNumber && slot < buffer::kSlotCount; ++slot) {
    TSlotHolder& entry = m_tail->Holders[slot];
    std::atomic_ref<std::uint64_t> holder(entry.PidAndCheck);
    std::uint64_t seen = holder.load(std::memory_order_acquire);
    if (seen == 0 || !buffer.slotReserved(static_cast<buffer::UWord>(slot))) continue;
    const auto pid = static_cast<std::uint32_t>(seen);
    const auto check = static_cast<std::uint32_t>(seen >> 32);
    const std::uint64_t start = std::atomic_ref<std::uint64_t>(entry.StartTime).load(std::memory_order_relaxed);
    const std::uint32_t word = std::atomic_ref<std::uint32_t>(entry.SlotWord).load(std::memory_order_relaxed);
    // A torn or corrupt entry, or one of an earlier reservation of the slot,
    // says nothing about who holds it now: left alone.
    if (pid == 0 || pid > 0x3FFFFFFF || check != holderCheck(slot, pid, start, word) ||
        slotWord(m_object, slot) != word) {
      continue;
    }
    if (mayBeRunning(static_cast<pid_t>(pid), start)) continue;
    // One party reclaims: whoever clears the holder.
    if (!holder.compare_exchange_strong(seen, 0, std::memory_order_acq_rel)) continue;
    if (buffer.freeAbandoned(static_cast<buffer::UWord>(slot), word)) ++freed;
  }
  return freed;
}

}  // namespace tavelo::messaging
