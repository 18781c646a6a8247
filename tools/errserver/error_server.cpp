#include "tools/errserver/error_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include <tavelo/buffer/global_mem.h>
#include <tavelo/platform/named_mapping.h>
#include <tavelo/platform/sys_io.h>
#include <tavelo/platform/unique_fd.h>
#include "lib/errors/record_line.h"
#include "lib/messaging/u_msg.h"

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

namespace sys = platform::sys;
using messaging::TakeState;
using messaging::TBufferTail;
using messaging::TTakeJournal;

StepHook g_stepHook = nullptr;
void reached(Step step) noexcept {
  if (g_stepHook != nullptr) g_stepHook(step);
}

std::atomic_ref<std::uint32_t> stateOf(TTakeJournal& journal) { return std::atomic_ref<std::uint32_t>(journal.State); }

// Stores the journal's step. Release: the fields it vouches for, written
// before, are seen by whoever reads this step.
void note(TTakeJournal& journal, TakeState state) {
  stateOf(journal).store(static_cast<std::uint32_t>(state), std::memory_order_release);
}

// Locks the log `fd` for appending: an own file's lock is waited for at most
// the error log's bound, another user's is refused at once.
errors::AppendOutcome lockLog(int fd, struct stat& st) {
  using errors::AppendOutcome;
  // Asked once: a process's effective user does not change under a server.
  static const uid_t euid = ::geteuid();
  bool locked = sys::lockFileWithin(fd, true, std::chrono::milliseconds{0}) == 0;
  if (!locked && errno == EWOULDBLOCK) {
    if (::fstat(fd, &st) == 0 && st.st_uid != euid) return AppendOutcome::NotOwned;
    locked = sys::lockFileWithin(fd, true, errors::kLogLockWait) == 0;
  }
  if (!locked || ::fstat(fd, &st) != 0) return AppendOutcome::CannotCreate;
  if (st.st_uid != euid) return AppendOutcome::NotOwned;
  if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return AppendOutcome::CannotCreate;
  return AppendOutcome::Written;
}

bool passesSizeLimit(off_t end) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         static_cast<rlim_t>(end) > limit.rlim_cur;
}

// Appends `rec` to the log at `path` as the error log does (own regular file,
// exclusive lock, after the last whole record). With a journal, under the
// lock: the end is noted (Placing), the file grown by one record, that noted
// (Reserved), then the record written into the room made. So a recovery
// knows that a record in Placing was never written, and that the room of a
// record in Reserved was nobody else's. A write that would pass the
// file-size limit fails before writing (no signal).
errors::AppendOutcome appendJournaled(const char* path, const errors::TError& rec, TTakeJournal* journal) {
  using errors::AppendOutcome;
  sys::UniqueFd file(sys::openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!file) return AppendOutcome::CannotCreate;
  const int fd = file.get();
  struct stat st {};
  if (const AppendOutcome locked = lockLog(fd, st); locked != AppendOutcome::Written) return locked;
  const off_t at = st.st_size - st.st_size % static_cast<off_t>(errors::kErrorRecordSize);
  const off_t end = at + static_cast<off_t>(errors::kErrorRecordSize);
  if (passesSizeLimit(end)) return AppendOutcome::CannotWrite;
  if (journal != nullptr) {
    // A partial record at the end is written over in any case: cut first,
    // so that the room made below starts empty.
    if (st.st_size != at && sys::truncateFile(fd, at) != 0) return AppendOutcome::CannotWrite;
    journal->LogDevice = static_cast<std::uint64_t>(st.st_dev);
    journal->LogInode = static_cast<std::uint64_t>(st.st_ino);
    journal->Offset = at;
    note(*journal, TakeState::Placing);
    reached(Step::PlaceNoted);
    if (sys::truncateFile(fd, end) != 0) {
      sys::truncateFile(fd, at);
      return AppendOutcome::CannotWrite;
    }
    note(*journal, TakeState::Reserved);
    reached(Step::RoomMade);
  }
  if (sys::writeAllAt(fd, &rec, errors::kErrorRecordSize, at) != static_cast<ssize_t>(errors::kErrorRecordSize)) {
    sys::truncateFile(fd, at);  // no partial or empty record for the reader
    return AppendOutcome::CannotWrite;
  }
  reached(Step::RecordWritten);
  if (sys::closeFile(file.release()) != 0) return AppendOutcome::CannotWrite;
  return AppendOutcome::Written;
}

// What the log a journal names holds at the journal's offset.
enum class InLog {
  There,     // the record: it was written
  Filled,    // room made for it and left empty: written there now
  Elsewhere  // not in that log (never written, or the log is another file now)
};

// For a journal in Placing or Reserved: looks, under the log's lock, at the
// noted place of the same file (device and inode). An empty record's room
// there (the file grown, the write not made) is filled with the record.
InLog resolvePlaced(TTakeJournal& journal) {
  char path[sizeof journal.LogPath];
  std::memcpy(path, journal.LogPath, sizeof path);
  path[sizeof path - 1] = '\0';
  const sys::UniqueFd file(sys::openFile(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!file || lockLog(file.get(), st) != errors::AppendOutcome::Written ||
      static_cast<std::uint64_t>(st.st_dev) != journal.LogDevice ||
      static_cast<std::uint64_t>(st.st_ino) != journal.LogInode || journal.Offset < 0 ||
      journal.Offset % static_cast<off_t>(errors::kErrorRecordSize) != 0 ||
      st.st_size < journal.Offset + static_cast<off_t>(errors::kErrorRecordSize)) {
    return InLog::Elsewhere;
  }
  std::array<std::uint8_t, errors::kErrorRecordSize> bytes{};
  if (::pread(file.get(), bytes.data(), bytes.size(), journal.Offset) != static_cast<ssize_t>(bytes.size())) {
    return InLog::Elsewhere;
  }
  const auto state = static_cast<TakeState>(stateOf(journal).load(std::memory_order_acquire));
  // In Placing the record was never written: bytes equal to it there are
  // another writer's (the room was not made, the lock was let go).
  if (state == TakeState::Reserved && std::memcmp(bytes.data(), journal.Record, bytes.size()) == 0) {
    return InLog::There;
  }
  const bool empty = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
  if (!empty) return InLog::Elsewhere;
  // The room was made (the file grew while locked) and is still empty.
  note(journal, TakeState::Reserved);
  if (sys::writeAllAt(file.get(), journal.Record, bytes.size(), journal.Offset) != static_cast<ssize_t>(bytes.size())) {
    return InLog::Elsewhere;
  }
  return InLog::Filled;
}

void setLogPath(TTakeJournal& journal, const std::string& path) {
  std::memset(journal.LogPath, 0, sizeof journal.LogPath);
  std::memcpy(journal.LogPath, path.c_str(), std::min(path.size(), sizeof journal.LogPath - 1));
}

// Whether slot's item is marked sent (read before its intent is journaled:
// a notice of an item not sent must leave no intent behind).
bool slotSent(const buffer::TOBuffer& buffer, std::uint16_t slot) {
  buffer::TGlobalMem* const header = buffer._PtGlobalMem;
  if (header == nullptr || slot >= buffer.BuffNumber || slot >= buffer::kSlotCount) return false;
  // Acquire: pairs with the emitter's send, after which the item is whole.
  return std::atomic_ref<std::uint8_t>(header->Slots[slot].Sent).load(std::memory_order_acquire) == 1;
}

TBufferTail* tailOf(const platform::MappingView& view) {
  if (!view || view.size < buffer::kTotalSizeBase) return nullptr;
  const auto* header = reinterpret_cast<const buffer::TGlobalMem*>(view.data);
  const std::int32_t total = header->TotalSize;
  if (total < buffer::kTotalSizeBase || total > buffer::kMaxSharedTotal) return nullptr;
  const std::size_t at = messaging::tailOffset(total);
  if (!messaging::tailValid(view.data, view.size, at)) return nullptr;
  return reinterpret_cast<TBufferTail*>(view.data + at);
}

}  // namespace

StepHook exchangeStepHook(StepHook hook) noexcept { return std::exchange(g_stepHook, hook); }

std::size_t ErrorServer::takeAbandoned(const std::string& object, int lock) noexcept {
  std::size_t taken = 0;
  const platform::MappingView view = platform::mapExistingObject(object);
  TBufferTail* const tail = tailOf(view);
  buffer::TOBuffer left;
  if (tail != nullptr && left.FSubscribe(view.data, view.size)->Code == 0 &&
      left.BuffSize >= errors::kErrorRecordSize) {
    TTakeJournal& journal = tail->Journal;
    // The record the ended server had in hand. Intent: in hand only if the
    // item was taken (no longer sent); Taken: in no log yet; Placing and
    // Reserved: as the log at the noted place says.
    const auto state = static_cast<TakeState>(stateOf(journal).load(std::memory_order_acquire));
    errors::TError rec;
    std::memcpy(&rec, journal.Record, sizeof rec);
    bool inHand = false;
    if (state == TakeState::Intent) {
      inHand = journal.Slot < left.BuffNumber && left.slotReserved(journal.Slot);
    } else if (state == TakeState::Taken) {
      inHand = true;
    } else if (state == TakeState::Placing || state == TakeState::Reserved) {
      const InLog where = resolvePlaced(journal);
      if (where == InLog::Filled) {
        ++m_received;
        ++taken;
        report(errors::AppendOutcome::Written, rec);
      }
      inHand = where == InLog::Elsewhere;
    }
    setLogPath(journal, m_absoluteLogPath);
    if (inHand) {
      note(journal, TakeState::Taken);
      deliver(&journal, rec);
      ++taken;
    } else {
      note(journal, TakeState::None);
    }
    for (std::size_t slot = 0; slot < left.BuffNumber && !platform::viewDamaged(view.data); ++slot) {
      if (take(left, tail, static_cast<std::uint16_t>(slot), false)) ++taken;
    }
  }
  const bool laidOut = tail != nullptr;
  platform::unmapExistingObject(view);
  // Removed while still locked: no other server takes it meanwhile.
  if (laidOut || lock >= 0) ::shm_unlink(object.c_str());
  return taken;
}

std::size_t ErrorServer::takeAbandonedBuffers() noexcept {
  std::size_t taken = 0;
  try {
    m_absoluteLogPath = std::filesystem::absolute(m_logPath).string();
    // Objects in /dev/shm are named without their leading "/".
    const std::optional<std::string> prefix = platform::shmObjectName(std::string(kBufferName) + "X");
    if (!prefix) return 0;
    const std::string filePrefix = prefix->substr(1, prefix->size() - 2);  // "tavelo-<uid>-U_ERROR"
    std::vector<std::string> candidates;
    if (DIR* const listing = ::opendir("/dev/shm")) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(filePrefix)) continue;
        const pid_t pid = componentPid(name.substr(filePrefix.size()));
        if (pid == 0 || pid == ::getpid()) continue;
        candidates.emplace_back("/" + std::string(name));
      }
      ::closedir(listing);
    }
    for (const std::string& object : candidates) {
      // Only this user's private regular object, never through a link.
      const sys::UniqueFd fd(
          sys::retryOnEintr([&] { return ::shm_open(object.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0); }));
      struct stat st {};
      if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
          (st.st_mode & 077) != 0) {
        continue;
      }
      // A running server holds its object's lock from its creation on,
      // whatever pid namespace it is in; the lock taken here also keeps two
      // starting servers from taking one buffer.
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      const platform::MappingView view = st.st_size > 0 ? platform::mapExistingObject(object) : platform::MappingView{};
      const bool ours = tailOf(view) != nullptr;
      const bool neverLaidOut =
          st.st_size == 0 ||
          (view && reinterpret_cast<const buffer::TGlobalMem*>(view.data)->InitMark != buffer::kInitMark);
      platform::unmapExistingObject(view);
      if (ours) {
        taken += takeAbandoned(object, fd.get());
      } else if (neverLaidOut && !serverRunning(componentPid(object.substr(filePrefix.size() + 1)))) {
        // Its server died while making it: it never held a record.
        ::shm_unlink(object.c_str());
      }
    }
  } catch (...) {
    // No memory for the names: what is left stays for the next server.
  }
  reached(Step::AbandonedTaken);
  return taken;
}

ErrorServer::ErrorServer(std::string logPath, std::ostream& out, std::ostream& err)
    : m_logPath(std::move(logPath)), m_out(out), m_err(err) {}

ErrorServer::~ErrorServer() = default;

bool ErrorServer::start(std::uint16_t items, std::string_view componentName) noexcept {
  try {
    m_receiver.Name.assign(componentName);
    if (m_absoluteLogPath.empty()) m_absoluteLogPath = std::filesystem::absolute(m_logPath).string();
  } catch (...) {
    return false;
  }
  // Inactive buffer record: a refused FKillItem of a stray notice reports nothing.
  m_receiver.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, items, kBufferName);
  // A name that exists (made first by anyone, or a link) is never used:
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
  if (TBufferTail* const tail = m_receiver.bufferObject().tail()) setLogPath(tail->Journal, m_absoluteLogPath);
  reached(Step::BufferMade);
  reached(Step::Announced);
  return true;
}

void ErrorServer::announceAgain() noexcept {
  if (m_receiver._Handle != 0) m_receiver._PPostLink(m_receiver._Handle);
}

bool ErrorServer::nameTaken() const noexcept {
  const int error = m_receiver.createError();
  return error == EEXIST || error == EACCES || error == ELOOP;
}

void ErrorServer::onMessage(platform::ThreadMessage& message, bool& handled) noexcept {
  if (message.message != messaging::kMsgItemNotice) return;
  handled = true;
  // Taken by compare-and-swap: a notice of a slot not sent (a stray, a
  // repeat, an item its emitter took back) changes nothing.
  if (message.lParam != messaging::kErrMsgKind || message.wParam >= m_receiver._NbItem ||
      !take(m_receiver._Buffer, m_receiver.bufferObject().tail(), static_cast<std::uint16_t>(message.wParam), true)) {
    ++m_refused;
  }
}

std::size_t ErrorServer::takeSentItems() noexcept {
  std::size_t taken = 0;
  for (std::uint16_t slot = 0; slot < m_receiver._NbItem; ++slot) {
    // Not freed: an emitter whose notice failed finds its item taken and
    // counts it delivered; a freed slot could meanwhile be another's.
    if (take(m_receiver._Buffer, m_receiver.bufferObject().tail(), slot, false)) ++taken;
  }
  return taken;
}

bool ErrorServer::take(buffer::TOBuffer& buffer, TBufferTail* tail, std::uint16_t slot, bool free) noexcept {
  const std::span<std::byte> item = buffer.itemAt(slot);
  if (item.size() < errors::kErrorRecordSize || !slotSent(buffer, slot)) return false;
  // Copied out while it is sent: its emitter no longer writes it, and
  // nobody else may until it is freed.
  errors::TError rec;
  std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
  TTakeJournal* const journal = tail != nullptr ? &tail->Journal : nullptr;
  if (journal != nullptr) {
    // The intent first: killed from here on, the next server knows which
    // record was about to be taken and, by the slot, whether it was.
    journal->Sequence = tail->Head.NextSequence++;
    journal->Slot = slot;
    std::memcpy(journal->Record, &rec, sizeof rec);
    note(*journal, TakeState::Intent);
    reached(Step::IntentNoted);
  }
  if (!buffer.takeSent(slot)) {
    if (journal != nullptr) note(*journal, TakeState::None);
    return false;
  }
  reached(Step::ItemTaken);
  if (journal != nullptr) {
    note(*journal, TakeState::Taken);
    reached(Step::TakenNoted);
  }
  deliver(journal, rec);
  if (free) {
    buffer.FKillItem(slot);
    reached(Step::SlotFreed);
  }
  return true;
}

void ErrorServer::deliver(TTakeJournal* journal, const errors::TError& rec) noexcept {
  ++m_received;
  const errors::AppendOutcome outcome = appendJournaled(m_logPath.c_str(), rec, journal);
  // Written, or failed for good (said below): no longer in hand. Cleared
  // before the free, which lets an emitter fill the slot again.
  if (journal != nullptr) {
    note(*journal, TakeState::None);
    reached(Step::JournalCleared);
  }
  report(outcome, rec);
}

void ErrorServer::report(errors::AppendOutcome outcome, const errors::TError& rec) noexcept {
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
