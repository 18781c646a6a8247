#include "tools/errserver/error_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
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
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include <tavelo/buffer/global_mem.h>
#include <tavelo/platform/unique_fd.h>
#include "lib/errors/record_line.h"
#include "lib/messaging/u_msg.h"
#include "platform/named_mapping_internal.h"
#include "platform/sys_io_internal.h"
#include "tools/common/whole_number.h"

namespace tavelo::errserver {

static_assert(buffer::laidOutSize(kMaxItems, messaging::kErrItemSize) <= buffer::kMaxSharedTotal &&
                  buffer::laidOutSize(kMaxItems + 1, messaging::kErrItemSize) > buffer::kMaxSharedTotal,
              "kMaxItems is the largest count a shared buffer of records takes");

namespace {

// Whether process `pid` still runs. A number taken since by another program
// keeps the object until that one ends: never a live server's buffer taken.
bool serverRunning(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string componentName(pid_t pid, std::string_view prefix) {
  std::random_device random;
  char part[9];
  std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
  return std::string(prefix) + std::to_string(pid) + "-" + part;
}

pid_t componentPid(std::string_view name, std::string_view prefix) noexcept {
  if (prefix.empty() || !name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  // The pid runs to the '-' before the random part, or to the end.
  const auto pid = tools::wholeNumber<long>(name.substr(0, name.find('-')), 1, 0x3FFFFFFF, 10);
  if (!pid) return 0;
  return static_cast<pid_t>(*pid);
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

// Opens the log at `path` as the error log does (own regular file, created
// 0600, never through a link) and takes its exclusive lock: `file` and
// `facts` are set when Written.
errors::AppendOutcome openLockedLog(const char* path, uid_t euid, sys::UniqueFd& file, errors::LogFacts& facts) {
  platform::Result<sys::UniqueFd> opened =
      sys::openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (!opened) {
    errno = opened.error().code;
    return errors::AppendOutcome::CannotCreate;
  }
  file = std::move(*opened);
  return errors::lockOwnLog(file.get(), facts, euid);
}

// Appends `rec` to the log open as `fd`, locked by openLockedLog, after its
// last whole record (no write past the file-size limit); `facts.size` is its
// length after. With a journal, under the lock: the end is noted (Placing),
// the file grown by one record's room of zeros, that noted (Reserved), then
// the record written into the room made. So a recovery knows that a record in Placing
// was never written, and that the room of a record in Reserved was nobody
// else's.
errors::AppendOutcome appendLocked(int fd, errors::LogFacts& facts, const errors::TError& rec, TTakeJournal* journal) {
  using errors::AppendOutcome;
  const std::int64_t at = errors::wholeRecordsEnd(facts.size);
  const std::int64_t end = at + static_cast<std::int64_t>(errors::kErrorRecordSize);
  if (journal != nullptr) {
    // A partial record at the end is written over in any case: cut first,
    // so that the room made below starts empty.
    if (facts.size != at && !errors::sizeLogTo(fd, at)) return AppendOutcome::CannotWrite;
    facts.size = at;
    journal->LogDevice = facts.device;
    journal->LogInode = facts.inode;
    journal->Offset = at;
    note(*journal, TakeState::Placing);
    reached(Step::PlaceNoted);
    // Made only within the file-size limit: never a SIGXFSZ.
    if (!errors::makeRecordRoom(fd, at)) return AppendOutcome::CannotWrite;
    note(*journal, TakeState::Reserved);
    reached(Step::RoomMade);
    // Into the room just made: its length passed the file-size limit's
    // check above and the kernel took it, so the limit is not asked again.
    if (!errors::writeRecordInRoom(fd, rec, at)) return AppendOutcome::CannotWrite;
  } else if (!errors::writeRecordAt(fd, rec, at)) {
    return AppendOutcome::CannotWrite;
  }
  facts.size = end;
  reached(Step::RecordWritten);
  return AppendOutcome::Written;
}

// One record: the log opened, locked, appended to and closed.
errors::AppendOutcome appendJournaled(const char* path, const errors::TError& rec, TTakeJournal* journal, uid_t euid) {
  using errors::AppendOutcome;
  sys::UniqueFd file;
  errors::LogFacts facts;
  if (const AppendOutcome locked = openLockedLog(path, euid, file, facts); locked != AppendOutcome::Written) {
    return locked;
  }
  if (const AppendOutcome appended = appendLocked(file.get(), facts, rec, journal);
      appended != AppendOutcome::Written) {
    return appended;
  }
  if (const platform::Result<void> closed = sys::closeFile(file.release()); !closed) {
    errno = closed.error().code;
    return AppendOutcome::CannotWrite;
  }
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
  platform::Result<sys::UniqueFd> opened = sys::openFile(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  const sys::UniqueFd file = opened ? std::move(*opened) : sys::UniqueFd();
  errors::LogFacts facts;
  if (!file || errors::lockOwnLog(file.get(), facts) != errors::AppendOutcome::Written ||
      facts.device != journal.LogDevice || facts.inode != journal.LogInode || journal.Offset < 0 ||
      journal.Offset % static_cast<std::int64_t>(errors::kErrorRecordSize) != 0 ||
      facts.size < journal.Offset + static_cast<std::int64_t>(errors::kErrorRecordSize)) {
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
  errors::TError rec;
  std::memcpy(&rec, journal.Record, sizeof rec);
  // Not cut back on failure: the room past it may hold other writers' records.
  if (!sys::writeAllAt(file.get(), &rec, sizeof rec, static_cast<off_t>(journal.Offset))) {
    return InLog::Elsewhere;
  }
  return InLog::Filled;
}

void setLogPath(TTakeJournal& journal, const std::string& path) {
  std::memset(journal.LogPath, 0, sizeof journal.LogPath);
  std::memcpy(journal.LogPath, path.c_str(), std::min(path.size(), sizeof journal.LogPath - 1));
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

// The records of one batch go into the log under one lock: opened and
// locked at the first record taken, written after the records before it
// (the lock kept, nobody else's can come between), let go at the end. After
// any failure the lock is let go at once and each further record is
// appended on its own, as a single notice's is. Lines are printed after the
// lock is let go: a slow standard output never holds up the log's writers.
struct ErrorServer::TakeBatch {
  struct Taken {
    errors::TError rec;
    std::size_t number;
    errors::AppendOutcome outcome;
    bool underLock;  // written while `log` was held: its close decides
  };

  sys::UniqueFd log;
  errors::LogFacts facts;
  bool alone = false;                     // a failure: the rest are appended one by one
  std::array<Taken, kTakeBatch> taken{};  // [0, count) of this batch
  std::size_t count = 0;

  void begin() {
    alone = false;
    count = 0;
  }

  errors::AppendOutcome append(const char* path, const errors::TError& rec, TTakeJournal* journal, uid_t euid) {
    using errors::AppendOutcome;
    if (alone) return appendJournaled(path, rec, journal, euid);
    if (!log) {
      if (const AppendOutcome locked = openLockedLog(path, euid, log, facts); locked != AppendOutcome::Written) {
        log.reset();
        alone = true;
        return locked;
      }
    }
    const AppendOutcome appended = appendLocked(log.get(), facts, rec, journal);
    if (appended != AppendOutcome::Written) {
      letGo();
      alone = true;
    }
    return appended;
  }

  // Closes the log held; a failed close (the data may not have reached the
  // file) fails every record written under that lock, as it would one alone.
  void letGo() {
    if (!log) return;
    if (sys::closeFile(log.release())) return;
    for (std::size_t i = 0; i < count; ++i) {
      if (taken[i].underLock && taken[i].outcome == errors::AppendOutcome::Written) {
        taken[i].outcome = errors::AppendOutcome::CannotWrite;
      }
    }
  }
};

std::size_t ErrorServer::takeAbandoned(const std::string& object, int lock) noexcept {
  std::size_t taken = 0;
  const platform::Result<platform::MappingView> mapped = platform::mapExistingObject(object);
  const platform::MappingView view = mapped ? *mapped : platform::MappingView{};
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
      // Taken by that server exactly when the slot's generation bytes are
      // those its take makes (the sent generation with the receiver's mark):
      // an emitter's take-back leaves them unmarked and a reservation clears
      // the mark, while a free (a peer's bulk free included) keeps them.
      const std::uint32_t sent =
          (std::uint32_t{journal.Generation} << buffer::kWordGenerationShift) | buffer::kWordUsed | buffer::kWordSent;
      const std::uint32_t generationBytes = ~std::uint32_t{0} << buffer::kWordGenerationShift;
      inHand = journal.Slot < left.BuffNumber && (left.slotWordNow(journal.Slot) & generationBytes) ==
                                                     (buffer::receiverTakenWord(sent) & generationBytes);
    } else if (state == TakeState::Taken) {
      inHand = true;
    } else if (state == TakeState::Placing || state == TakeState::Reserved) {
      const InLog where = resolvePlaced(journal);
      if (where == InLog::Filled) {
        ++m_received;
        ++taken;
        report(errors::AppendOutcome::Written, rec, m_received);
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
    const platform::Result<std::string> prefix = platform::shmObjectName(std::string(kBufferName) + "X");
    if (!prefix) return 0;
    const std::string filePrefix = prefix->substr(1, prefix->size() - 2);  // "tavelo-<uid>-U_ERROR"
    std::vector<std::string> candidates;
    if (DIR* const listing = ::opendir("/dev/shm")) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(filePrefix)) continue;
        const pid_t pid = componentPid(name.substr(filePrefix.size()), m_componentPrefix);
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
      platform::MappingView view;
      if (st.st_size > 0) {
        if (const platform::Result<platform::MappingView> mapped = platform::mapExistingObject(object)) view = *mapped;
      }
      const bool ours = tailOf(view) != nullptr;
      const bool neverLaidOut =
          st.st_size == 0 ||
          (view && reinterpret_cast<const buffer::TGlobalMem*>(view.data)->InitMark != buffer::kInitMark);
      platform::unmapExistingObject(view);
      if (ours) {
        taken += takeAbandoned(object, fd.get());
      } else if (neverLaidOut &&
                 !serverRunning(componentPid(object.substr(filePrefix.size() + 1), m_componentPrefix))) {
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

ErrorServer::ErrorServer(std::string logPath, std::ostream& out, std::ostream& err, std::string_view componentPrefix)
    : m_logPath(std::move(logPath)),
      m_componentPrefix(componentPrefix),
      m_out(out),
      m_err(err),
      m_batch(std::make_unique<TakeBatch>()) {}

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
      m_receiver.Name = errserver::componentName(::getpid(), m_componentPrefix);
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
  if (message.message != messaging::kMsgItemNotice) {
    // In the order received: the notices before it are taken first.
    takeNoticed();
    if (message.message == messaging::kMsgTakeQuery) {
      handled = true;
      answerTakeQuery(message);
    }
    return;
  }
  handled = true;
  if (message.lParam != messaging::kErrMsgKind || message.wParam >= m_receiver._NbItem) {
    ++m_refused;
  } else {
    m_noticed[m_noticedCount++] = static_cast<std::uint16_t>(message.wParam);
  }
  // The messages read ahead are all handed out before the queue is waited
  // on again, so the last of them takes the batch.
  if (m_noticedCount == m_noticed.size() || !platform::messageQueues().holdsTakenAhead()) takeNoticed();
}

void ErrorServer::takeNoticed() noexcept {
  const std::size_t count = std::exchange(m_noticedCount, 0);
  if (count == 0) return;
  TakeBatch& batch = *m_batch;
  batch.begin();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t slot = m_noticed[i];
    // Taken by compare-and-swap: a notice of a slot not sent (a stray, a
    // repeat, an item its emitter took back) changes nothing.
    if (!take(m_receiver._Buffer, m_receiver.bufferObject().tail(), slot, true, &batch)) {
      ++m_refused;
    } else {
      noteTaken(slot);
    }
  }
  batch.letGo();
  for (std::size_t i = 0; i < batch.count; ++i) {
    report(batch.taken[i].outcome, batch.taken[i].rec, batch.taken[i].number);
  }
}

void ErrorServer::noteTaken(std::uint16_t slot) noexcept {
  // The receiver's own claim on the slot: the taken word, or the freed one,
  // both of the taken item's generation.
  if (slot < m_takenGeneration.size()) {
    // Without the receiver's taken mark: the emitter asks by the generation alone.
    m_takenGeneration[slot] =
        static_cast<std::uint16_t>((m_receiver._Buffer.claimWord(slot) & ~buffer::kWordTakenByReceiver) >> 16);
  }
}

void ErrorServer::answerTakeQuery(const platform::ThreadMessage& message) noexcept {
  const std::uint32_t slot = message.wParam & 0xFFFFu;
  const auto asked = static_cast<std::uint16_t>((message.wParam & ~buffer::kWordTakenByReceiver) >> 16);
  // Taken: that generation or a later one (within half the 15-bit
  // generations' circle) was taken here; a later take means the asked item
  // left its slot before, and an emitter asks only about items it did not
  // take back.
  bool taken = false;
  if (slot < m_takenGeneration.size() && asked != 0 && m_takenGeneration[slot] != 0) {
    taken = ((m_takenGeneration[slot] - asked) & 0x7FFFu) < 0x4000u;
  }
  try {
    (void)platform::postThreadMessage(message.lParam, messaging::kMsgTakeAnswer, message.wParam, taken ? 1 : 0);
  } catch (...) {
    // Unanswered: the emitter gives the record to its own log after its bound.
  }
}

std::size_t ErrorServer::takeSentItems() noexcept {
  takeNoticed();
  std::size_t taken = 0;
  for (std::uint16_t slot = 0; slot < m_receiver._NbItem; ++slot) {
    // Not freed: an emitter whose notice failed finds its item taken and
    // counts it delivered; a freed slot could meanwhile be another's.
    if (take(m_receiver._Buffer, m_receiver.bufferObject().tail(), slot, false)) {
      ++taken;
      noteTaken(slot);
    }
  }
  return taken;
}

bool ErrorServer::take(buffer::TOBuffer& buffer, TBufferTail* tail, std::uint16_t slot, bool free,
                       TakeBatch* batch) noexcept {
  const std::span<std::byte> item = buffer.itemAt(slot);
  // Read before the intent is journaled: a notice of an item not sent must
  // leave no intent behind.
  const std::uint32_t sent = item.size() < errors::kErrorRecordSize ? 0 : buffer.sentWord(slot);
  if (sent == 0) return false;
  // Copied out while it is sent: its emitter no longer writes it, and
  // nobody else may until it is freed. Taken below from exactly that word,
  // so the copy is of the item taken (a slot reused meanwhile is refused).
  errors::TError rec;
  std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
  TTakeJournal* const journal = tail != nullptr ? &tail->Journal : nullptr;
  if (journal != nullptr) {
    // The intent first: killed from here on, the next server knows which
    // record was about to be taken and, by the slot's word, whether it was.
    journal->Sequence = tail->Head.NextSequence++;
    journal->Slot = slot;
    journal->Generation = static_cast<std::uint16_t>(sent >> buffer::kWordGenerationShift);
    std::memcpy(journal->Record, &rec, sizeof rec);
    note(*journal, TakeState::Intent);
    reached(Step::IntentNoted);
  }
  if (!buffer.takeSentFrom(slot, sent)) {
    if (journal != nullptr) note(*journal, TakeState::None);
    return false;
  }
  reached(Step::ItemTaken);
  if (journal != nullptr) {
    note(*journal, TakeState::Taken);
    reached(Step::TakenNoted);
  }
  deliver(journal, rec, batch);
  if (free) {
    buffer.FKillItem(slot);
    reached(Step::SlotFreed);
  }
  return true;
}

void ErrorServer::deliver(TTakeJournal* journal, const errors::TError& rec, TakeBatch* batch) noexcept {
  ++m_received;
  const errors::AppendOutcome outcome = batch != nullptr ? batch->append(m_logPath.c_str(), rec, journal, m_euid)
                                                         : appendJournaled(m_logPath.c_str(), rec, journal, m_euid);
  // Written, or failed for good (said below): no longer in hand. Cleared
  // before the free, which lets an emitter fill the slot again.
  if (journal != nullptr) {
    note(*journal, TakeState::None);
    reached(Step::JournalCleared);
  }
  if (batch != nullptr) {
    batch->taken[batch->count++] = {rec, m_received, outcome, static_cast<bool>(batch->log)};
  } else {
    report(outcome, rec, m_received);
  }
}

void ErrorServer::report(errors::AppendOutcome outcome, const errors::TError& rec, std::size_t number) noexcept {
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
    m_out << errors::formatRecord(rec, number) << '\n' << std::flush;
    if (!m_out && !m_outputFailureSaid) {
      m_outputFailureSaid = true;
      m_err << "tavelo-errserver: standard output cannot be written; records still go to " << m_logPath << std::endl;
    }
  } catch (...) {
    // No memory for the line: the record is in the log file all the same.
  }
}

}  // namespace tavelo::errserver
