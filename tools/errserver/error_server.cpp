#include "tools/errserver/error_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "lib/buffer/buffer.h"
#include "lib/buffer/global_mem.h"
#include "lib/errors/record_line.h"
#include "lib/messaging/u_msg.h"
#include "platform/named_mapping.h"
#include "platform/unique_fd.h"

namespace tavelo::errserver {

static_assert(buffer::laidOutSize(kMaxItems, messaging::kErrItemSize) <= buffer::kMaxSharedTotal &&
                  buffer::laidOutSize(kMaxItems + 1, messaging::kErrItemSize) > buffer::kMaxSharedTotal,
              "kMaxItems is the largest count a shared buffer of records takes");
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free, "Sent is read in memory shared with emitters");

namespace {

// Whether process `pid` still runs. A number taken since by another program
// keeps the object until that one ends: never a live server's buffer taken.
bool serverRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string componentName(pid_t pid) {
  std::random_device random;
  char part[9];
  std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
  return std::string(kComponentPrefix) + std::to_string(pid) + "-" + part;
}

pid_t componentPid(std::string_view name) noexcept {
  if (!name.starts_with(kComponentPrefix)) return 0;
  name.remove_prefix(kComponentPrefix.size());
  long pid = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9') {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits < name.size() && name[digits] != '-') || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  return static_cast<pid_t>(pid);
}

namespace {

// Whether the log at `path` ends, within its last few records, with `rec`.
bool logEndsWith(const char* path, const errors::TError& rec) {
  constexpr std::size_t kTail = 8;
  const platform::sys::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file) return false;
  const int fd = file.get();
  bool found = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto whole = static_cast<std::size_t>(st.st_size) / errors::kErrorRecordSize;
    std::array<std::byte, errors::kErrorRecordSize> bytes{};
    for (std::size_t k = 0; k < kTail && k < whole && !found; ++k) {
      const auto at = static_cast<off_t>((whole - 1 - k) * errors::kErrorRecordSize);
      found = ::pread(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size()) &&
              std::memcmp(bytes.data(), &rec, bytes.size()) == 0;
    }
  }
  return found;
}

}  // namespace

std::size_t ErrorServer::takeAbandoned(const std::string& object) noexcept {
  std::size_t taken = 0;
  const platform::MappingView view = platform::mapExistingObject(object);
  const std::string journalObject = object + std::string(kJournalSuffix);
  const platform::MappingView journalView = platform::mapExistingObject(journalObject);
  if (view) {
    buffer::TOBuffer left;
    if (left.FSubscribe(view.data, view.size)->Code == 0 && left.BuffSize >= errors::kErrorRecordSize) {
      const auto copy = [&](std::size_t slot, errors::TError& rec) {
        const std::span<std::byte> item = left.itemAt(static_cast<buffer::UWord>(slot));
        if (item.size() < errors::kErrorRecordSize) return false;
        std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
        return !platform::viewDamaged(view.data);  // shrunk meanwhile: zeros, not records
      };
      // The item the ended server had in hand: written unless its log ends with it.
      if (journalView && journalView.size >= sizeof(TakeJournal)) {
        auto* journal = reinterpret_cast<TakeJournal*>(journalView.data);
        const std::uint32_t inHand = std::atomic_ref<std::uint32_t>(journal->takenSlotPlusOne).load();
        journal->logPath[sizeof journal->logPath - 1] = '\0';
        errors::TError rec;
        if (inHand != 0 && inHand <= left.BuffNumber && copy(inHand - 1, rec) && !logEndsWith(journal->logPath, rec)) {
          record(rec);
          ++taken;
        }
      }
      for (std::size_t slot = 0; slot < left.BuffNumber; ++slot) {
        if (!left.takeSent(static_cast<buffer::UWord>(slot))) continue;
        errors::TError rec;
        if (!copy(slot, rec)) break;
        record(rec);
        ++taken;
      }
    }
  }
  platform::unmapExistingObject(view);
  platform::unmapExistingObject(journalView);
  ::shm_unlink(object.c_str());
  ::shm_unlink(journalObject.c_str());
  ::shm_unlink((object + std::string(messaging::kHoldersSuffix)).c_str());
  return taken;
}

std::size_t ErrorServer::takeAbandonedBuffers() noexcept {
  std::size_t taken = 0;
  try {
    // Objects in /dev/shm are named without their leading "/".
    const std::optional<std::string> prefix = platform::shmObjectName(std::string(kBufferName) + "X");
    if (!prefix) return 0;
    const std::string filePrefix = prefix->substr(1, prefix->size() - 2);  // "tavelo-<uid>-U_ERROR"
    std::vector<std::string> abandoned;
    if (DIR* const listing = ::opendir("/dev/shm")) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(filePrefix) || name.ends_with(kJournalSuffix) ||
            name.ends_with(messaging::kHoldersSuffix)) {
          continue;
        }
        const pid_t pid = componentPid(name.substr(filePrefix.size()));
        if (pid == 0 || pid == ::getpid()) continue;
        abandoned.emplace_back("/" + std::string(name));
      }
      ::closedir(listing);
    }
    for (const std::string& object : abandoned) {
      // A server holds a lock on its journal while it runs, whatever pid
      // namespace it is in; the lock taken here also keeps two starting
      // servers from taking one buffer. Without a journal, the process id.
      const std::string journal = object + std::string(kJournalSuffix);
      const platform::sys::UniqueFd lock(::shm_open(journal.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
      if (lock ? ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0
               : serverRunning(componentPid(object.substr(filePrefix.size() + 1)))) {
        continue;
      }
      taken += takeAbandoned(object);
    }
  } catch (...) {
    // No memory for the names: what is left stays for the next server.
  }
  return taken;
}

ErrorServer::ErrorServer(std::string logPath, std::ostream& out, std::ostream& err)
    : m_logPath(std::move(logPath)), m_out(out), m_err(err) {}

ErrorServer::~ErrorServer() = default;

bool ErrorServer::start(std::uint16_t items, std::string_view componentName) noexcept {
  try {
    m_receiver.Name.assign(componentName);
  } catch (...) {
    return false;
  }
  // Inactive buffer record: a refused FKillItem of a stray notice reports nothing.
  m_receiver.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, items, kBufferName);
  // A name whose object someone else made first is refused by the mappings:
  // another name, with another random part, is tried instead.
  for (int attempt = 0; attempt < kNameAttempts && m_receiver._Handle == 0 && messaging::VGChannelHub && nameTaken();
       ++attempt) {
    try {
      m_receiver.Name = errserver::componentName(::getpid());
    } catch (...) {
      return false;
    }
    if (m_receiver._FCreateChannel()) m_receiver._PPostLink(m_receiver._Handle);
  }
  if (m_receiver._Handle == 0) return false;
  openJournal();
  return true;
}

void ErrorServer::announceAgain() noexcept {
  if (m_receiver._Handle != 0) m_receiver._PPostLink(m_receiver._Handle);
}

bool ErrorServer::nameTaken() const noexcept {
  try {
    const std::optional<std::string> object = platform::shmObjectName(m_receiver._Name + m_receiver.Name);
    struct stat st {};
    if (!object || ::lstat(("/dev/shm" + *object).c_str(), &st) != 0) return false;
    return st.st_uid != ::geteuid() || (st.st_mode & 077) != 0;
  } catch (...) {
    return false;
  }
}

void ErrorServer::onMessage(platform::ThreadMessage& message, bool& handled) noexcept {
  if (message.message != messaging::kMsgItemNotice) return;
  handled = true;
  // Taken by compare-and-swap: a notice of a slot not sent (a stray, a
  // repeat, an item its emitter took back) changes nothing.
  if (message.lParam != messaging::kErrMsgKind || message.wParam >= m_receiver._NbItem ||
      !takeNoted(static_cast<std::uint16_t>(message.wParam))) {
    ++m_refused;
    return;
  }
  take(static_cast<std::uint16_t>(message.wParam), true);
}

std::size_t ErrorServer::takeSentItems() noexcept {
  std::size_t taken = 0;
  for (std::uint16_t slot = 0; slot < m_receiver._NbItem; ++slot) {
    if (!takeNoted(slot)) continue;
    // Not freed: an emitter whose notice failed finds its item taken and
    // counts it delivered; a freed slot could meanwhile be another's.
    take(slot, false);
    ++taken;
  }
  return taken;
}

bool ErrorServer::takeNoted(std::uint16_t slot) noexcept {
  if (!m_receiver._Buffer.takeSent(slot)) return false;
  // Noted at once: killed from here until the record is written, the next
  // server finds the item in hand (its slot still in use, Sent 0).
  if (m_journal != nullptr) {
    std::atomic_ref<std::uint32_t>(m_journal->takenSlotPlusOne).store(slot + 1u, std::memory_order_seq_cst);
  }
  return true;
}

void ErrorServer::take(std::uint16_t slot, bool free) noexcept {
  const std::span<std::byte> item = m_receiver._Buffer.itemAt(slot);
  if (item.size() >= errors::kErrorRecordSize) {
    // Copied out first: once the slot is free an emitter may fill it again.
    errors::TError rec;
    std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
    record(rec);
    // Written (or failed for good): the item is no longer in hand. Cleared
    // before the free, which lets an emitter fill the slot again.
    if (m_journal != nullptr) {
      std::atomic_ref<std::uint32_t>(m_journal->takenSlotPlusOne).store(0, std::memory_order_seq_cst);
    }
    if (free) m_receiver._Buffer.FKillItem(slot);
    return;
  }
  ++m_refused;
  if (m_journal != nullptr) {
    std::atomic_ref<std::uint32_t>(m_journal->takenSlotPlusOne).store(0, std::memory_order_seq_cst);
  }
}

void ErrorServer::openJournal() noexcept {
  try {
    platform::NamedMappings& mappings = platform::namedMappings();
    const std::string name = m_receiver._Name + m_receiver.Name + std::string(kJournalSuffix);
    const platform::MappingHandle handle = mappings.createFileMapping(name, sizeof(TakeJournal));
    if (handle == 0) return;
    const platform::MappingView view = mappings.mapViewOfFile(handle, sizeof(TakeJournal));
    mappings.closeHandle(handle);
    if (!view) return;
    // Locked for as long as this server runs: the sign that it does.
    const std::optional<std::string> object = platform::shmObjectName(name);
    platform::sys::UniqueFd lock(object ? ::shm_open(object->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0) : -1);
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) m_journalLock = std::move(lock);
    auto* journal = reinterpret_cast<TakeJournal*>(view.data);
    const std::string path = std::filesystem::absolute(m_logPath).string();
    if (path.size() >= sizeof journal->logPath) return;  // kept mapped: a view is never given back here
    std::memcpy(journal->logPath, path.c_str(), path.size() + 1);
    m_journal = journal;
  } catch (...) {
    // No journal: a kill at the wrong moment may cost the record in hand.
  }
}

void ErrorServer::record(const errors::TError& rec) noexcept {
  ++m_received;
  const errors::AppendOutcome outcome = errors::appendRecord(m_logPath.c_str(), rec);
  try {
    if (outcome != errors::AppendOutcome::Written) {
      ++m_writeFailures;
      bool& said = outcome == errors::AppendOutcome::CannotWrite ? m_writeFailureSaid : m_createFailureSaid;
      if (!said) {
        said = true;
        if (outcome == errors::AppendOutcome::NotOwned) {
          m_err << "tavelo-errserver: " << m_logPath << " belongs to another user; nothing is written to it";
        } else {
          m_err << "tavelo-errserver: "
                << (outcome == errors::AppendOutcome::CannotCreate ? "cannot open or lock " : "cannot write to ")
                << m_logPath;
        }
        m_err << "; records are still printed" << std::endl;
      }
    }
    m_out << errors::formatRecord(rec, m_received) << '\n' << std::flush;
    if (!m_out && !m_outputFailureSaid) {
      m_outputFailureSaid = true;
      m_err << "tavelo-errserver: standard output cannot be written; records still go to " << m_logPath << std::endl;
    }
  } catch (...) {
    // No memory for the line: the record is in the log file all the same.
  }
}

}  // namespace tavelo::errserver
