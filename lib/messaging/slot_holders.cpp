#include "lib/messaging/slot_holders.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tavelo::messaging {
namespace {

// getpid is a system call on every item otherwise: the id is read once, and
// again in a forked child, which must not note its slots in its parent's name.
std::atomic<pid_t> g_ownPid{0};
void readOwnPid() noexcept { g_ownPid.store(::getpid(), std::memory_order_relaxed); }
pid_t ownPid() noexcept {
  static const int registered = [] {
    readOwnPid();
    return ::pthread_atfork(nullptr, nullptr, readOwnPid);
  }();
  static_cast<void>(registered);
  return g_ownPid.load(std::memory_order_relaxed);
}

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free,
              "holders are written by several processes without a lock");

std::uint64_t ownPidNamespace() {
  struct stat st {};
  if (::stat("/proc/self/ns/pid", &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

SlotHolders::~SlotHolders() { drop(); }

void SlotHolders::drop() noexcept {
  if (m_view) platform::namedMappings().unmapViewOfFile(m_view.data);
  m_view = {};
  m_table = nullptr;
}

bool SlotHolders::mapTable(std::string_view mappingName) noexcept {
  drop();
  try {
    platform::NamedMappings& mappings = platform::namedMappings();
    const std::string name = std::string(mappingName) + std::string(kHoldersSuffix);
    const platform::MappingHandle handle = mappings.createFileMapping(name, sizeof(Table));
    if (handle == 0) return false;
    const platform::MappingView view = mappings.mapViewOfFile(handle, sizeof(Table));
    mappings.closeHandle(handle);  // the view stays
    if (!view) return false;
    m_view = view;
    m_table = reinterpret_cast<Table*>(view.data);
    return true;
  } catch (...) {
    return false;
  }
}

bool SlotHolders::create(std::string_view mappingName) noexcept {
  if (!mapTable(mappingName)) return false;
  std::atomic_ref<std::uint64_t>(m_table->pidNamespace).store(ownPidNamespace(), std::memory_order_release);
  return true;
}

bool SlotHolders::open(std::string_view mappingName) noexcept {
  if (!mapTable(mappingName)) return false;
  const std::uint64_t theirs = std::atomic_ref<std::uint64_t>(m_table->pidNamespace).load(std::memory_order_acquire);
  if (theirs == 0 || theirs != ownPidNamespace() || platform::viewDamaged(m_view.data)) {
    drop();
    return false;
  }
  return true;
}

void SlotHolders::hold(buffer::UWord slot) noexcept {
  if (m_table == nullptr || slot >= buffer::kSlotCount) return;
  std::atomic_ref<std::uint32_t>(m_table->holders[slot])
      .store(static_cast<std::uint32_t>(ownPid()), std::memory_order_relaxed);
}

void SlotHolders::release(buffer::UWord slot) noexcept {
  if (m_table == nullptr || slot >= buffer::kSlotCount) return;
  // Release: the holder is cleared before the send that follows is seen.
  std::atomic_ref<std::uint32_t>(m_table->holders[slot]).store(0, std::memory_order_release);
}

std::size_t SlotHolders::reclaim(buffer::TOBuffer& buffer) noexcept {
  if (m_table == nullptr) return 0;
  std::size_t freed = 0;
  for (std::size_t slot = 0; slot < buffer.BuffNumber && slot < buffer::kSlotCount; ++slot) {
    std::atomic_ref<std::uint32_t> holder(m_table->holders[slot]);
    std::uint32_t pid = holder.load(std::memory_order_acquire);
    if (pid == 0 || !buffer.slotReserved(static_cast<buffer::UWord>(slot))) continue;
    if (running(static_cast<pid_t>(pid))) continue;
    // One party reclaims: whoever clears the holder.
    if (!holder.compare_exchange_strong(pid, 0, std::memory_order_acq_rel)) continue;
    if (buffer.freeAbandoned(static_cast<buffer::UWord>(slot))) ++freed;
  }
  return freed;
}

}  // namespace tavelo::messaging
