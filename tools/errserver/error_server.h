#pragma once
// The error server: the receiver of kind 2 that programs built on the library
// send their error records to through their error messenger (VGErrMsg).
//
// It sets up a TCErrorMsg with role 1: a shared buffer of `items` items of 720
// bytes in the mapping "U_ERROR" + component name, registered with the mapping
// server and announced to the programs of this user that have a message queue
// open and to the others of this user's session (announceAgain repeats it for
// programs started later). For each item notice {1134, slot, 2} it copies the record out of its item, frees the slot
// (FKillItem), appends the 720 bytes to its log file (the error log format,
// so tavelo-logread reads it) and prints the record on one line in
// tavelo-logread's format, flushed:
//
//   ErrorServer server("tavelo-received.LOG", std::cout, std::cerr);
//   server.start(78, "ErrServer4242");   // true: mapping "U_ERRORErrServer4242"
//                                        // of 64979 bytes, announced
//   platform::setApplicationMessageHandler(
//       [&](platform::ThreadMessage& m, bool& handled) { server.onMessage(m, handled); });
//   // {1134, 3, 2} -> record in slot 3 appended, slot 3 free, and on `out`:
//   // #1 exe="tavelo" unit="U_TaskL" class="TCTaskList" path="\\FInit" code=8 ...
//
// Notices the message queue has already read in one go behind the one being
// handled (a burst of several emitters) are taken together, in order, at the
// last of them, with the log locked once for all their records (at most
// kTakeBatch): each record is still journaled, placed and written on its
// own, and their lines are printed once the lock is let go. Any other
// message takes the notices waiting before it first.
//
// Notices are checked before anything is read: the kind must be 2, the slot
// one of this buffer's, and the item taken by compare-and-swap of its Sent
// byte (TOBuffer::takeSent), so that of the server and an emitter whose
// notice failed exactly one takes it. Any other notice (a stray, a repeated
// one, a slot an emitter is still filling or took back) is counted as refused
// and changes nothing. Other messages (announcements, its own included) are
// left unhandled. Records are numbered from 1 in the order received.
//
// Each take is journaled in the buffer object's tail (slot_holders.h) before
// the item is taken, and again as its place in the log is fixed under the
// log's lock (docs/library.md, "Every record exactly once"), so that a server
// killed at any step leaves facts the next one reads: the record in hand is
// written exactly once.
//
// An emitter whose link dropped because the buffer was cut asks, for each
// record it kept, whether the server took it: {1135, slot | generation << 16,
// its thread}; the server answers {1136, the same, 1} to that thread when it
// took that slot's item of that generation or a later one (the slot was
// freed since), else 0 (messaging/gest_msg.h).
//
// A record whose append fails is still printed; the failure is said once per
// outcome kind on `err`. Nothing here throws.

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <tavelo/errors/error_record.h>
#include <tavelo/platform/unique_fd.h>
#include "lib/errors/log_file.h"
#include "lib/messaging/slot_holders_internal.h"
#include "lib/messaging/u_error_internal.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::errserver {

inline constexpr std::string_view kDefaultLogName = "tavelo-received.LOG";
// The component name of a server: "ErrServer" + its process id + "-" + a
// random part of 8 hex digits, so that no other program can take the name
// before it: "ErrServer4242-9f01c3aa". A server takes over only the buffers
// of ended servers whose names have its own prefix: a test world uses a
// prefix of its own, and neither takes the other's buffers.
inline constexpr std::string_view kComponentPrefix = "ErrServer";
inline constexpr int kNameAttempts = 4;
std::string componentName(pid_t pid, std::string_view prefix = kComponentPrefix);
// The process id in a component name made by componentName (or of the older
// form "ErrServer4242"); 0 when it is not one.
pid_t componentPid(std::string_view name, std::string_view prefix = kComponentPrefix) noexcept;

// A shared buffer holds at most 65535 bytes: 78 * 720 + 8819 = 64979.
inline constexpr std::uint16_t kMaxItems = 78;
inline constexpr std::uint16_t kDefaultItems = kMaxItems;
// The start of the mapping name; the component name follows it.
inline constexpr std::string_view kBufferName = "U_ERROR";
// The most notices taken under one lock of the log: other writers of the log
// wait for at most this many records' writes.
inline constexpr std::size_t kTakeBatch = 32;

class ErrorServer {
 public:
  // `componentPrefix`: the prefix of the names it tries after a refused one
  // and of the ended servers whose buffers it takes over.
  ErrorServer(std::string logPath, std::ostream& out, std::ostream& err,
              std::string_view componentPrefix = kComponentPrefix);
  ~ErrorServer();
  ErrorServer(const ErrorServer&) = delete;
  ErrorServer& operator=(const ErrorServer&) = delete;

  // Sets the receiver up with `items` items (1 to kMaxItems) and announces it.
  // True when announced (the receiver's _Handle is not 0): the mapping server
  // answered and the mapping was made. When the mapping of that name is
  // refused because an object of the name exists (made first by someone
  // else), up to kNameAttempts names of componentName(own pid) are tried.
  // Effective once.
  bool start(std::uint16_t items, std::string_view componentName) noexcept;
  // Whether the receiver's last name was refused because an object of that
  // name exists (anyone's, a link included): the name is taken.
  [[nodiscard]] bool nameTaken() const noexcept;
  // Why the receiver's object could not be created (an errno; EFBIG: the
  // file-size limit is below its size), 0 when it was.
  [[nodiscard]] int createError() const noexcept { return m_receiver.createError(); }

  // Announces the buffer again, to the programs running now: those started
  // since link; those linked already ignore it. Nothing when not started.
  void announceAgain() noexcept;

  // The application's message handler: takes item notices (see above).
  void onMessage(platform::ThreadMessage& message, bool& handled) noexcept;

  // At start-up, before announcing: the buffers that error servers of this
  // user left when they ended without removing them (killed). A buffer is
  // taken only when its object is this user's private one, its tail valid
  // and its lock free (its server no longer runs); the lock is held while it
  // is emptied. The record its journal has in hand is written unless the
  // journal proves it in a log already (read at the offset it names); every
  // item still marked sent follows, in slot order, each through the same
  // journaled take. Then the object is removed. An object of the name
  // pattern that was never laid out (its server died while creating it) is
  // removed when its lock is free and the process in its name is gone; any
  // other object is left alone. Returns how many records were taken.
  std::size_t takeAbandonedBuffers() noexcept;

  // At shutdown, once no notice can come any more: takes every item still
  // marked sent (its notice came too late, or was lost with the queue), in
  // slot order, and leaves its slot in use: its emitter, finding the item
  // taken, counts it delivered. Returns how many.
  std::size_t takeSentItems() noexcept;

  // Gives back the slots of emitters that ended between reserving and
  // sending an item (TCGestMsg::reclaimAbandonedSlots); their count.
  std::size_t reclaimAbandonedSlots() noexcept { return m_receiver.reclaimAbandonedSlots(); }

  [[nodiscard]] const messaging::TCErrorMsg& receiver() const { return m_receiver; }
  [[nodiscard]] std::size_t received() const { return m_received; }
  [[nodiscard]] std::size_t refused() const { return m_refused; }
  [[nodiscard]] std::size_t writeFailures() const { return m_writeFailures; }

 private:
  // The log held locked for the records of one batch of notices, and what
  // is printed once it is let go.
  struct TakeBatch;
  // Takes the items of the notices waiting, in order, as one batch.
  void takeNoticed() noexcept;
  // Takes slot's item through `journal` (the journal of the buffer whose
  // `buffer` it is) and writes it; frees the slot when `free`. False when the
  // item was not sent.
  // With `batch`, the record goes into the log it holds and is printed with it.
  bool take(buffer::TOBuffer& buffer, messaging::TBufferTail* tail, std::uint16_t slot, bool free,
            TakeBatch* batch = nullptr) noexcept;
  // Writes the record in hand (journal Taken) to the log, journaled, and
  // prints it (with `batch`, when the batch ends); the journal is cleared after.
  void deliver(messaging::TTakeJournal* journal, const errors::TError& rec, TakeBatch* batch = nullptr) noexcept;
  // Says a failure and prints record number `number`.
  void report(errors::AppendOutcome outcome, const errors::TError& rec, std::size_t number) noexcept;
  // Remembers the generation of slot's item just taken; answers a question.
  void noteTaken(std::uint16_t slot) noexcept;
  void answerTakeQuery(const platform::ThreadMessage& message) noexcept;
  // The records of one abandoned buffer at `object`, locked by `lock`.
  std::size_t takeAbandoned(const std::string& object, int lock) noexcept;

  std::string m_logPath;
  std::string m_absoluteLogPath;
  // Asked once: this server never changes its effective user.
  uid_t m_euid = ::geteuid();
  std::string m_componentPrefix;
  std::ostream& m_out;
  std::ostream& m_err;
  messaging::TCErrorMsg m_receiver{nullptr};
  std::size_t m_received = 0;
  std::size_t m_refused = 0;
  std::size_t m_writeFailures = 0;
  // The slots of the notices waiting for the last of the queue's read-ahead.
  std::array<std::uint16_t, kTakeBatch> m_noticed{};
  std::size_t m_noticedCount = 0;
  std::unique_ptr<TakeBatch> m_batch;  // made once, not per notice
  // Per slot, the generation of the last item taken from it; 0: none yet (a
  // reservation never makes generation 0).
  std::array<std::uint16_t, kMaxItems> m_takenGeneration{};
  bool m_createFailureSaid = false;
  bool m_writeFailureSaid = false;
  bool m_outputFailureSaid = false;
};

// The steps of a take and of start-up, where a test may stop the server
// (exchangeStepHook). In order: the journal says which item is about to be
// taken; the item is taken (Sent 1 -> 0); the journal says so; the log's end
// is measured under its lock and journaled; the log is grown by the record's
// room and that journaled; the record is written; the journal is cleared;
// the slot is freed. Start-up: the buffers left by ended
// servers are taken; the own buffer is made, locked and registered; it is
// announced.
enum class Step {
  IntentNoted,
  ItemTaken,
  TakenNoted,
  PlaceNoted,
  RoomMade,
  RecordWritten,
  JournalCleared,
  SlotFreed,
  AbandonedTaken,
  BufferMade,
  Announced,
};
// Called at each step; the program installs none. Returns the hook before.
using StepHook = void (*)(Step step) noexcept;
StepHook exchangeStepHook(StepHook hook) noexcept;

}  // namespace tavelo::errserver
