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
// Notices are checked before anything is read: the kind must be 2, the slot
// one of this buffer's, and the slot marked sent. Any other notice (a stray,
// a repeated one, a slot an emitter is still filling) is counted as refused
// and changes nothing. Other messages (announcements, its own included) are
// left unhandled. Records are numbered from 1 in the order received.
//
// A record whose append fails is still printed; the failure is said once per
// outcome kind on `err`. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "lib/errors/error_record.h"
#include "lib/errors/log_file.h"
#include "lib/messaging/u_error.h"
#include "platform/thread_messages.h"

namespace tavelo::errserver {

inline constexpr std::string_view kDefaultLogName = "tavelo-received.LOG";
// A shared buffer holds at most 65535 bytes: 78 * 720 + 8819 = 64979.
inline constexpr std::uint16_t kMaxItems = 78;
inline constexpr std::uint16_t kDefaultItems = kMaxItems;
// The start of the mapping name; the component name follows it.
inline constexpr std::string_view kBufferName = "U_ERROR";

class ErrorServer {
 public:
  ErrorServer(std::string logPath, std::ostream& out, std::ostream& err);
  ErrorServer(const ErrorServer&) = delete;
  ErrorServer& operator=(const ErrorServer&) = delete;

  // Sets the receiver up with `items` items (1 to kMaxItems) and announces it.
  // True when announced (the receiver's _Handle is not 0): the mapping server
  // answered and the mapping was made. Effective once.
  bool start(std::uint16_t items, std::string_view componentName) noexcept;

  // Announces the buffer again, to the programs running now: those started
  // since link; those linked already ignore it. Nothing when not started.
  void announceAgain() noexcept;

  // The application's message handler: takes item notices (see above).
  void onMessage(platform::ThreadMessage& message, bool& handled) noexcept;

  // At shutdown, once no notice can come any more: takes every item still
  // marked sent (its notice came too late, or was lost with the queue), in
  // slot order. Returns how many.
  std::size_t takeSentItems() noexcept;

  [[nodiscard]] const messaging::TCErrorMsg& receiver() const { return m_receiver; }
  [[nodiscard]] std::size_t received() const { return m_received; }
  [[nodiscard]] std::size_t refused() const { return m_refused; }
  [[nodiscard]] std::size_t writeFailures() const { return m_writeFailures; }

 private:
  [[nodiscard]] bool slotSent(std::uint16_t slot) const noexcept;
  void take(std::uint16_t slot) noexcept;
  void record(const errors::TError& rec) noexcept;

  std::string m_logPath;
  std::ostream& m_out;
  std::ostream& m_err;
  messaging::TCErrorMsg m_receiver{nullptr};
  std::size_t m_received = 0;
  std::size_t m_refused = 0;
  std::size_t m_writeFailures = 0;
  bool m_createFailureSaid = false;
  bool m_writeFailureSaid = false;
  bool m_outputFailureSaid = false;
};

}  // namespace tavelo::errserver
