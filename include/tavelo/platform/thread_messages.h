#pragma once
// Thread messages: small messages posted to a thread of another program.
//
// The thread that owns the application's window opens a queue; other programs
// of the same user post to it by thread id. A post is one datagram of 12 bytes:
// message number, wParam, lParam, each 32 bits little-endian.
//
//   {1124, 0x00070002, 4242}  <->  64 04 00 00  02 00 07 00  92 10 00 00
//
// The queue of thread `tid` of user `uid` is a Unix datagram socket named
// "<dir>/msgq-<tid>" in the user's queue directory <dir> (queueSocketPath):
// "$XDG_RUNTIME_DIR/tavelo" when XDG_RUNTIME_DIR is an absolute path, short
// enough for every queue's name, of a directory the user owns; else
// "/tmp/tavelo-<uid>", unless that exists and is not the user's private
// directory (another user made it first): then "$XDG_STATE_HOME/tavelo", or
// "$HOME/.local/state/tavelo", when its queues' names fit a socket address.
// For example "/run/user/1000/tavelo/msgq-4242". Programs that talk to each other must
// therefore see the same XDG_RUNTIME_DIR, as the programs of one login do.
// The directory is made with mode 0700 and used only while it is a directory
// of the user's own that no one else may enter, so no other user can open a
// queue in the user's name, nor post to one; sockets in the abstract namespace
// would allow both. The receiver also has SO_PASSCRED on and keeps only
// datagrams of exactly 12 bytes whose kernel credentials carry its own user id;
// everything else (another user such as root, a shorter or longer datagram, no
// credentials) is dropped without a word.
//
// Opening a queue whose socket a live process still listens on (the same
// thread id in another pid namespace) fails with EADDRINUSE instead of taking
// it over; sockets of programs that ended without closing their queue (killed
// by a signal) are removed when a queue opens.
//
// Posting to thread id 0 (EINVAL) or to a thread without a queue (ENOENT, or
// ECONNREFUSED for a socket its program left behind) fails at once. A queue
// holds only a few datagrams (net.unix.max_dgram_qlen, often 10), so a post to
// a full queue waits up to kFullQueueWait for room before it fails: a fast
// sender is slowed to its receiver's pace instead of losing messages, and a
// receiver that stopped reading costs it at most that bound per post (then
// EAGAIN).
//
// The application side:
//   openApplicationQueue();                       // on the window's thread
//   setApplicationMessageHandler([](ThreadMessage& m, bool& handled) { ... });
//   // Qt: a QSocketNotifier on applicationQueueFd() calls dispatchPendingMessages();
//   // a plain program: runMessageLoop([&] { return done; });
//   if (Result<void> r = postThreadMessage(otherThread, 1134, slot, kind); !r)
//     log << r.error().text;   // "cannot reach the queue of thread 4242: No such file or directory"
//
// Nothing here throws; failures are reported by the return values.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <tavelo/platform/result.h>
#include <tavelo/platform/unique_fd.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

using ThreadId = std::uint32_t;

// A message as the application's message handler sees it.
struct ThreadMessage {
  std::uint32_t message = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
  friend bool operator==(const ThreadMessage&, const ThreadMessage&) = default;
};

static_assert(sizeof(ThreadMessage) == 12, "a message travels as three 32-bit values");
static_assert(offsetof(ThreadMessage, message) == 0, "wire order: message first");
static_assert(offsetof(ThreadMessage, wParam) == 4, "wire order: wParam second");
static_assert(offsetof(ThreadMessage, lParam) == 8, "wire order: lParam third");
static_assert(std::is_trivially_copyable_v<ThreadMessage>, "messages are copied as bytes");
static_assert(std::has_unique_object_representations_v<ThreadMessage>, "no padding travels");

// The queue directory of user `uid` by the rule above, for the value
// `runtimeDir` of XDG_RUNTIME_DIR (nullptr when it is not set).
std::string queueDirectory(uid_t uid, const char* runtimeDir);

// When the shared temporary directory is not the user's own (another user
// made it first, or others may enter it): what is wrong with it and where the
// queues are instead, for a message; empty when nothing is wrong.
//   "/tmp/tavelo-1000 belongs to user 65534; the message queues are in
//    /home/ann/.local/state/tavelo"
std::string queueDirectoryNote(uid_t uid);

// The calling user's queue directory by the rule above, with XDG_RUNTIME_DIR as
// the environment gives it: where this process's queue is opened and posts
// go, and where the process snapshot looks for the programs that can take
// messages. Not checked here (see queueOwnerThreads).
std::string ownQueueDirectory();

// The threads of the calling user's programs that have a queue open, as far as
// their sockets in ownQueueDirectory() tell: the <tid> of every socket named
// msgq-<tid> there, ascending. Empty when that directory is not a private one
// of the user's (made by nobody else, entered by nobody else). A socket left
// by a program that ended without closing its queue is listed too; the caller
// checks that the thread still lives.
//   sockets msgq-4242, msgq-17 and a file "notes"  ->  {17, 4242}
std::vector<ThreadId> queueOwnerThreads();

// The calling thread's id (gettid).
ThreadId currentThreadId();

constexpr std::chrono::milliseconds kFullQueueWait{200};

// The transport: one queue owned by this process, posts to any thread.
class MessageQueues {
 public:
  virtual ~MessageQueues() = default;
  // Posts to the queue of `threadId`; fails at once when there is none.
  virtual Result<void> post(ThreadId threadId, const ThreadMessage& message) = 0;
  // Opens the calling thread's queue. Succeeds when it is open, also when it
  // was open already; fails when it cannot be opened, or with EBUSY when
  // another thread owns it.
  virtual Result<void> openQueue() = 0;
  // The queue's descriptor, readable while messages wait; -1 when not open.
  [[nodiscard]] virtual int queueFd() const = 0;
  // The thread that opened the queue; 0 when not open.
  [[nodiscard]] virtual ThreadId queueThreadId() const = 0;
  // The next acceptable message, without waiting; nullopt when none is left.
  // Datagrams that are refused are dropped on the way. An empty queue is the
  // normal end of every dispatch, not a failure, so this is no Result: a
  // queue that cannot be read (closed) reads as empty too.
  virtual std::optional<ThreadMessage> take() = 0;
  // As take(), for a caller that waits on queueFd() once it answers nullopt:
  // it may answer nullopt while a message has just arrived, since the
  // descriptor then shows it.
  virtual std::optional<ThreadMessage> takeBeforeWaiting() { return take(); }
  // The process that sent the message take() answered last, as the kernel's
  // credentials name it; 0 when these queues cannot tell.
  [[nodiscard]] virtual pid_t takenSenderPid() const { return 0; }
  // Messages already read from the descriptor and not yet taken: the
  // descriptor does not show them, so whoever waits on it takes these first.
  [[nodiscard]] virtual bool holdsTakenAhead() const { return false; }
  virtual void closeQueue() = 0;
  // Closes the connections kept to other threads' queues; a later post
  // connects again.
  virtual void closeConnections() {}
};

// The queues in force (the socket ones until something else is installed).
MessageQueues& messageQueues();

// Posts a message to a thread's queue; fails at once when it cannot be queued.
Result<void> postThreadMessage(ThreadId threadId, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);

// Opens the calling thread's queue as the application's (idempotent).
Result<void> openApplicationQueue();
// The application queue's descriptor, for a notifier; -1 when not open.
int applicationQueueFd();
// The thread that owns the application's window: the one that opened the
// application queue; 0 before.
ThreadId applicationThreadId();

// The application's message handler: called for every message taken from
// the queue; `handled` starts false. Messages nobody handles are dropped.
using MessageHandler = std::function<void(ThreadMessage&, bool& handled)>;
void setApplicationMessageHandler(MessageHandler handler);
// The handler in force (empty when none); the reference holds until the next set.
const MessageHandler& applicationMessageHandler();

// Hands every waiting message, in order, to the application's handler (up to
// kMaxDispatchBatch per call, and then those the queue holds taken ahead, so a
// flood cannot hold the event loop; the descriptor stays readable for the
// rest). An exception from the handler is
// caught and dropped with its message. Returns the count taken.
constexpr std::size_t kMaxDispatchBatch = 1024;
std::size_t dispatchPendingMessages();

// A message loop for programs without Qt: waits on the application queue
// (opened if need be), dispatches, and returns when `stop` answers true
// (asked before each wait), at the deadline, or when requestMessageLoopStop
// was called (for example from a SIGTERM handler).
enum class LoopExit { Stopped, StopRequested, Deadline, NoQueue };
LoopExit runMessageLoop(const std::function<bool()>& stop,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// Makes the running or next runMessageLoop return StopRequested.
// Async-signal-safe: it sets a flag and writes one byte to a wake-up pipe.
void requestMessageLoopStop() noexcept;

}  // namespace tavelo::platform
TAVELO_API_END
