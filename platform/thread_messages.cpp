#include "platform/thread_messages_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <tavelo/platform/unique_fd.h>
#include "platform/sys_io_internal.h"

namespace tavelo::platform {
namespace {

// Enough descriptors for a program that talks to a handful of others; an
// announcement to thirty processes simply cycles through them.
constexpr std::size_t kMaxPeers = 16;

using sys::retryOnEintr;
using sys::UniqueFd;

void putLe32(std::byte* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t getLe32(const std::byte* in) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(in[i]);
  return value;
}

constexpr std::string_view kQueueFilePrefix = "/msgq-";
// The longest file name a queue can have in its directory: "/msgq-4294967295".
constexpr std::size_t kLongestQueueFile = kQueueFilePrefix.size() + 10;

// True when `directory` is a directory (not a link) of this user's that
// nobody else may enter or write to; with `create`, it is made first when it
// does not exist.
bool privateDirectory(const std::string& directory, bool create) {
  if (create) {
    // Parents first (~/.local/state may not be there yet), for the user alone.
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
      const std::string parent = directory.substr(0, slash);
      struct stat status {};
      if (::stat(parent.c_str(), &status) != 0 && ::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
  }
  if (create && ::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// A failed post or open: "<what> <threadId>: <strerror(code)>". Kept out of
// line so the posting path carries no text building.
[[gnu::cold, gnu::noinline]] SysError queueFailure(int code, std::string_view what, ThreadId threadId) noexcept {
  try {
    return SysError::withContext(code, std::string(what) + " " + std::to_string(threadId));
  } catch (...) {
    return SysError{code, {}};  // no memory for the text: the code alone
  }
}

[[gnu::cold, gnu::noinline]] SysError noMemory() noexcept {
  SysError failure{ENOMEM, {}};
  try {
    failure.text = std::strerror(ENOMEM);
  } catch (...) {
    // The code alone.
  }
  return failure;
}

// The address of `threadId`'s queue, when its directory is a private one of
// this user's (made when `create`); false with errno set otherwise (ENOENT:
// no directory yet; ENOTDIR, EACCES: not one to trust; ENAMETOOLONG).
bool queueAddress(ThreadId threadId, bool create, sockaddr_un& address, socklen_t& length, std::string& path) {
  const std::string directory = ownQueueDirectory();
  path = directory + std::string(kQueueFilePrefix) + std::to_string(threadId);
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!privateDirectory(directory, create)) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// Whether a process is bound to the socket at `address`: a datagram connect
// succeeds only then, and fails with ECONNREFUSED at once for a socket file
// whose process has ended.
enum class SocketState { Live, Stale, Absent };

SocketState probeSocket(const sockaddr_un& address, socklen_t length) {
  const UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe) return SocketState::Absent;
  const int result =
      retryOnEintr([&] { return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), length); });
  if (result == 0) return SocketState::Live;
  return errno == ECONNREFUSED ? SocketState::Stale : SocketState::Absent;
}

// Removes the queue sockets in `directory` that no process is bound to any
// more (left by programs that ended on a signal).
void removeStaleQueues(const std::string& directory) {
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kQueueFilePrefix.substr(1))) continue;
    const std::string path = directory + "/" + std::string(name);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) continue;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    if (probeSocket(address, length) == SocketState::Stale) ::unlink(path.c_str());
  }
  ::closedir(listing);
}

int waitMilliseconds(std::chrono::steady_clock::time_point until) {
  const auto left = until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Round up so a wait never ends just short of the bound and spins.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Closes descriptors a sender may have passed along with its datagram.
void closePassedDescriptors(msghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (fd >= 0) ::close(fd);
    }
  }
}

// The sender's credentials as the kernel recorded them, or nullopt.
std::optional<ucred> senderCredentials(msghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      return credentials;
    }
  }
  return std::nullopt;
}

}  // namespace

ThreadMessageBytes encodeThreadMessage(const ThreadMessage& message) {
  ThreadMessageBytes bytes{};
  putLe32(bytes.data(), message.message);
  putLe32(bytes.data() + 4, message.wParam);
  putLe32(bytes.data() + 8, message.lParam);
  return bytes;
}

std::optional<ThreadMessage> decodeThreadMessage(std::span<const std::byte> datagram) {
  if (datagram.size() != kThreadMessageBytes) return std::nullopt;
  return ThreadMessage{getLe32(datagram.data()), getLe32(datagram.data() + 4), getLe32(datagram.data() + 8)};
}

namespace {

std::string sharedTmpDirectory(uid_t uid) { return "/tmp/tavelo-" + std::to_string(uid); }

// The directory under the user's home: XDG_STATE_HOME/tavelo when that is an
// absolute path, else ~/.local/state/tavelo; empty when neither is known or
// its queues' names would not fit a socket address.
std::string stateDirectory() {
  std::string directory;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && state[0] == '/') {
    directory = std::string(state) + "/tavelo";
  } else if (home != nullptr && home[0] == '/') {
    directory = std::string(home) + "/.local/state/tavelo";
  } else {
    return {};
  }
  if (directory.size() + kLongestQueueFile >= sizeof(sockaddr_un::sun_path)) return {};
  return directory;
}

// Why the shared temporary directory cannot hold user `uid`'s queues, or
// nothing when it can (it is the user's private directory, or not there yet).
std::string tmpDirectoryProblem(uid_t uid) {
  const std::string tmp = sharedTmpDirectory(uid);
  struct stat status {};
  if (::lstat(tmp.c_str(), &status) != 0) return {};
  if (!S_ISDIR(status.st_mode)) return tmp + " is not a directory";
  if (status.st_uid != uid) return tmp + " belongs to user " + std::to_string(status.st_uid);
  if ((status.st_mode & 077) != 0) return tmp + " may be entered by other users";
  return {};
}

}  // namespace

std::string queueDirectory(uid_t uid, const char* runtimeDir) {
  constexpr std::string_view kOwnDirectory = "/tavelo";
  const std::string_view runtime = runtimeDir != nullptr ? runtimeDir : "";
  struct stat status {};
  if (runtime.starts_with('/') &&
      runtime.size() + kOwnDirectory.size() + kLongestQueueFile < sizeof(sockaddr_un::sun_path) &&
      ::stat(runtimeDir, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid) {
    return std::string(runtime) + std::string(kOwnDirectory);
  }
  // Another user who made the shared one first must not stop the user's
  // programs: they all turn, in the same order, to the user's home.
  if (!tmpDirectoryProblem(uid).empty()) {
    if (std::string state = stateDirectory(); !state.empty()) return state;
  }
  return sharedTmpDirectory(uid);
}

std::string queueDirectoryNote(uid_t uid) {
  const std::string problem = tmpDirectoryProblem(uid);
  if (problem.empty()) return {};
  const std::string chosen = queueDirectory(uid, std::getenv("XDG_RUNTIME_DIR"));
  if (chosen == sharedTmpDirectory(uid)) return problem + ", and no directory under the user's home fits";
  if (chosen != stateDirectory()) return {};  // the runtime directory: the shared one is not used
  return problem + "; the message queues are in " + chosen;
}

std::string queueSocketPath(ThreadId threadId, uid_t uid) {
  return queueDirectory(uid, std::getenv("XDG_RUNTIME_DIR")) + std::string(kQueueFilePrefix) + std::to_string(threadId);
}

std::string ownQueueDirectory() { return queueDirectory(::geteuid(), std::getenv("XDG_RUNTIME_DIR")); }

std::vector<ThreadId> queueOwnerThreads() {
  std::vector<ThreadId> threads;
  const std::string directory = ownQueueDirectory();
  if (!privateDirectory(directory, false)) return threads;
  DIR* const listing = ::opendir(directory.c_str());
  if (listing == nullptr) return threads;
  const std::string_view prefix = kQueueFilePrefix.substr(1);  // without the '/'
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    ThreadId id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc{} || end != digits.data() + digits.size() || id == 0) continue;
    if (entry->d_type != DT_SOCK) {
      // A file system that does not give the type: ask for it.
      struct stat status {};
      if (entry->d_type != DT_UNKNOWN ||
          ::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(status.st_mode)) {
        continue;
      }
    }
    threads.push_back(id);
  }
  ::closedir(listing);
  std::sort(threads.begin(), threads.end());
  return threads;
}

ThreadId currentThreadId() { return static_cast<ThreadId>(::gettid()); }

// ---- socket queues ----

SocketMessageQueues::~SocketMessageQueues() { closeQueue(); }

int SocketMessageQueues::connectedSocket(ThreadId threadId, bool& fresh) {
  const auto it =
      std::find_if(m_peers.begin(), m_peers.end(), [&](const Peer& peer) { return peer.threadId == threadId; });
  if (it != m_peers.end()) {
    std::rotate(it, it + 1, m_peers.end());  // the most recent last
    fresh = false;
    return m_peers.back().fd.get();
  }
  sockaddr_un address{};
  socklen_t length = 0;
  std::string path;
  // Only into a directory of this user's: whoever listens there is the user.
  if (!queueAddress(threadId, false, address, length, path)) return -1;
  // Blocking, with the wait for room in a full queue bounded by the send timeout.
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(kFullQueueWait);
  const timeval timeout{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return -1;
  // No queue by that name, or nobody bound to it any more: ENOENT or
  // ECONNREFUSED at once.
  if (retryOnEintr([&] { return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length); }) != 0) {
    return -1;
  }
  if (m_peers.size() == kMaxPeers) m_peers.erase(m_peers.begin());
  const int connected = fd.get();
  m_peers.push_back({threadId, std::move(fd)});
  fresh = true;
  return connected;
}

void SocketMessageQueues::dropPeer(ThreadId threadId) {
  const auto it =
      std::find_if(m_peers.begin(), m_peers.end(), [&](const Peer& peer) { return peer.threadId == threadId; });
  if (it != m_peers.end()) m_peers.erase(it);
}

Result<void> SocketMessageQueues::post(ThreadId threadId, const ThreadMessage& message) {
  if (threadId == 0) return queueFailure(EINVAL, "cannot post to thread", 0);
  try {
    const ThreadMessageBytes bytes = encodeThreadMessage(message);
    std::optional<std::chrono::steady_clock::time_point> until;  // set when the queue is first found full
    const std::lock_guard lock(m_postMutex);
    bool reconnected = false;
    for (;;) {
      bool fresh = false;
      const int fd = connectedSocket(threadId, fresh);
      // No queue by that name (ENOENT), or nobody bound to it any more (ECONNREFUSED).
      if (fd < 0) return queueFailure(errno, "cannot reach the queue of thread", threadId);
      // A blocking send: on a full queue the kernel waits for room, up to the
      // socket's send timeout (kFullQueueWait), inside this one call.
      ssize_t sent = 0;
      for (;;) {
        sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) break;
        // Interrupted while waiting: wait on, but only for what is left of the bound.
        if (!until) until = std::chrono::steady_clock::now() + kFullQueueWait;
        pollfd waitFor{fd, POLLOUT, 0};
        const int ms = waitMilliseconds(*until);
        const int ready = ms == 0 ? 0 : ::poll(&waitFor, 1, ms);
        if (ready <= 0) return queueFailure(ready == 0 ? EAGAIN : errno, "the full queue of thread", threadId);
      }
      if (sent == static_cast<ssize_t>(bytes.size())) return {};
      if (sent >= 0) return queueFailure(EMSGSIZE, "a message was cut short to thread", threadId);
      const int error = errno;
      // Still full after kFullQueueWait.
      if (error == EAGAIN) return queueFailure(error, "the full queue of thread", threadId);
      dropPeer(threadId);
      // A remembered connection may lead to a queue that has closed since; the
      // thread id may now belong to a queue opened later. Connect once more.
      if (fresh || reconnected) return queueFailure(error, "cannot post to the queue of thread", threadId);
      reconnected = true;
    }
  } catch (...) {
    return noMemory();  // no memory for the path of a new connection
  }
}

Result<void> SocketMessageQueues::openQueue() {
  try {
    const std::lock_guard lock(m_queueMutex);
    const ThreadId self = currentThreadId();
    if (m_queueFd) {
      if (m_queueThread == self) return {};
      return queueFailure(EBUSY, "the message queue is open on thread", m_queueThread);
    }
    sockaddr_un address{};
    socklen_t length = 0;
    std::string path;
    if (!queueAddress(self, true, address, length, path)) {
      return SysError::withContext(errno, "cannot use the message queue directory " + path.substr(0, path.rfind('/')));
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return SysError::withContext(errno, "cannot make the socket of the message queue " + path);
    // A queue of the same thread id that a live process still listens on
    // belongs to a thread of another pid namespace: refused, never taken over.
    // A socket file left by a process that ended is nobody's now: it goes, and
    // so do the other queues of ended programs.
    if (probeSocket(address, length) == SocketState::Live) {
      return SysError::withContext(EADDRINUSE, "another process listens on the message queue " + path);
    }
    ::unlink(path.c_str());
    removeStaleQueues(path.substr(0, path.rfind('/')));
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      return SysError::withContext(errno, "cannot open the message queue " + path);
    }
    m_queueFd = std::move(fd);
    m_queueThread = self;
    m_queuePath = std::move(path);
    m_queueOwner = ::getpid();
    m_queueUid = ::geteuid();
    return {};
  } catch (...) {
    return noMemory();
  }
}

int SocketMessageQueues::queueFd() const {
  const std::lock_guard lock(m_queueMutex);
  return m_queueFd.get();
}

ThreadId SocketMessageQueues::queueThreadId() const {
  const std::lock_guard lock(m_queueMutex);
  return m_queueThread;
}

std::optional<ThreadMessage> SocketMessageQueues::take() { return takeNext(false); }

std::optional<ThreadMessage> SocketMessageQueues::takeBeforeWaiting() { return takeNext(true); }

std::optional<ThreadMessage> SocketMessageQueues::takeNext(bool beforeWaiting) {
  const std::lock_guard lock(m_queueMutex);
  if (!m_queueFd) return std::nullopt;
  while (m_aheadNext == m_aheadEnd) {
    // The last batch emptied the socket: a caller about to wait on the
    // descriptor is told so without asking again; a datagram come since
    // leaves the descriptor readable, so its wait ends at once.
    if (beforeWaiting && m_aheadDrained) {
      m_aheadDrained = false;
      return std::nullopt;
    }
    std::array<ThreadMessageBytes, kReadBatch> bytes{};
    std::array<iovec, kReadBatch> data{};
    // Room for the credentials and nothing else: anything more is cut off.
    struct alignas(cmsghdr) Control {
      char bytes[CMSG_SPACE(sizeof(ucred))];
    };
    std::array<Control, kReadBatch> control{};
    std::array<mmsghdr, kReadBatch> headers{};
    for (std::size_t i = 0; i < kReadBatch; ++i) {
      data[i] = {bytes[i].data(), bytes[i].size()};
      msghdr& header = headers[i].msg_hdr;
      header.msg_iov = &data[i];
      header.msg_iovlen = 1;
      header.msg_control = control[i].bytes;
      header.msg_controllen = sizeof control[i].bytes;
    }
    // MSG_TRUNC: each length is the datagram's real one, so a longer one is
    // seen as such instead of being cut to 12 bytes.
    const int count = retryOnEintr([&] {
      return ::recvmmsg(m_queueFd.get(), headers.data(), kReadBatch, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC,
                        nullptr);
    });
    if (count <= 0) return std::nullopt;  // EAGAIN: nothing left
    m_aheadNext = 0;
    m_aheadEnd = 0;
    m_aheadDrained = static_cast<std::size_t>(count) < kReadBatch;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      msghdr& header = headers[i].msg_hdr;
      closePassedDescriptors(header);
      if (headers[i].msg_len != kThreadMessageBytes || (header.msg_flags & MSG_CTRUNC) != 0) continue;
      const std::optional<ucred> sender = senderCredentials(header);
      if (!sender || sender->uid != m_queueUid) continue;
      m_aheadSender[m_aheadEnd] = sender->pid;
      m_ahead[m_aheadEnd++] = *decodeThreadMessage(bytes[i]);
    }
  }
  m_takenSender = m_aheadSender[m_aheadNext];
  return m_ahead[m_aheadNext++];
}

pid_t SocketMessageQueues::takenSenderPid() const {
  const std::lock_guard lock(m_queueMutex);
  return m_takenSender;
}

bool SocketMessageQueues::holdsTakenAhead() const {
  const std::lock_guard lock(m_queueMutex);
  return m_aheadNext != m_aheadEnd;
}

void SocketMessageQueues::closeQueue() {
  const std::lock_guard lock(m_queueMutex);
  if (m_queueFd) {
    m_queueFd.reset();
    // The name goes with the queue; a forked child leaves its parent's alone.
    if (m_queueOwner == ::getpid()) ::unlink(m_queuePath.c_str());
  }
  m_queueThread = 0;
  m_queuePath.clear();
  m_queueOwner = 0;
  m_aheadNext = 0;
  m_aheadEnd = 0;
  m_aheadDrained = false;
  m_takenSender = 0;
}

void SocketMessageQueues::closeConnections() {
  const std::lock_guard lock(m_postMutex);
  m_peers.clear();
}

// ---- the application's queue, handler and loop ----

namespace {

SocketMessageQueues& socketQueues() {
  static SocketMessageQueues queues;
  return queues;
}

MessageQueues* g_queues = nullptr;

// Held by shared pointer so a handler that replaces itself while it runs
// does not destroy the function being called.
std::shared_ptr<const MessageHandler> g_handler = std::make_shared<const MessageHandler>();

static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
std::atomic<bool> g_stopRequested{false};
// The sender of the message being dispatched; -1 outside a dispatch.
thread_local pid_t t_dispatchedSender = -1;
std::atomic<int> g_wakeWrite{-1};
int g_wakeRead = -1;

std::mutex g_wakeMutex;  // guards making and closing the pipe

void ensureWakePipe() {
  const std::lock_guard lock(g_wakeMutex);
  if (g_wakeRead >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wakeRead = fds[0];
  // Release: the read end is set before a signal handler can see the write end.
  g_wakeWrite.store(fds[1], std::memory_order_release);
}

void closeWakePipe() {
  const std::lock_guard lock(g_wakeMutex);
  // The write end is withdrawn before it is closed: a signal handler that runs
  // from here on finds -1 and writes nothing.
  const int write = g_wakeWrite.exchange(-1, std::memory_order_acq_rel);
  if (write >= 0) ::close(write);
  if (g_wakeRead >= 0) ::close(g_wakeRead);
  g_wakeRead = -1;
}

void drainWakePipe() {
  char sink[64];
  while (g_wakeRead >= 0 && ::read(g_wakeRead, sink, sizeof sink) > 0) {
  }
}

}  // namespace

MessageQueues& messageQueues() { return g_queues != nullptr ? *g_queues : socketQueues(); }

MessageQueues* setMessageQueues(MessageQueues* queues) { return std::exchange(g_queues, queues); }

Result<void> postThreadMessage(ThreadId threadId, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  return messageQueues().post(threadId, ThreadMessage{message, wParam, lParam});
}

Result<void> openApplicationQueue() { return messageQueues().openQueue(); }

void closeThreadMessages() {
  messageQueues().closeQueue();
  messageQueues().closeConnections();
  closeWakePipe();
}

int applicationQueueFd() { return messageQueues().queueFd(); }

ThreadId applicationThreadId() { return messageQueues().queueThreadId(); }

void setApplicationMessageHandler(MessageHandler handler) {
  g_handler = std::make_shared<const MessageHandler>(std::move(handler));
}

const MessageHandler& applicationMessageHandler() { return *g_handler; }

pid_t dispatchedMessageSender() { return t_dispatchedSender >= 0 ? t_dispatchedSender : ::getpid(); }

std::size_t dispatchPendingMessages() {
  std::size_t count = 0;
  // Past the batch only for messages read ahead, which no descriptor would
  // show again.
  while (count < kMaxDispatchBatch || messageQueues().holdsTakenAhead()) {
    std::optional<ThreadMessage> message = messageQueues().takeBeforeWaiting();
    if (!message) break;
    ++count;
    const std::shared_ptr<const MessageHandler> handler = g_handler;
    if (!*handler) continue;
    bool handled = false;
    // Restored after the handler: a handler may dispatch again (a modal box).
    const pid_t outerSender = std::exchange(t_dispatchedSender, messageQueues().takenSenderPid());
    try {
      (*handler)(*message, handled);
    } catch (...) {
      // Nothing may cross the event loop; the message is simply dropped.
    }
    t_dispatchedSender = outerSender;
  }
  return count;
}

LoopExit runMessageLoop(const std::function<bool()>& stop,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!openApplicationQueue()) return LoopExit::NoQueue;
  ensureWakePipe();
  for (;;) {
    if (g_stopRequested.exchange(false)) {
      drainWakePipe();
      return LoopExit::StopRequested;
    }
    dispatchPendingMessages();
    if (stop && stop()) return LoopExit::Stopped;
    int timeout = -1;
    if (deadline) {
      timeout = waitMilliseconds(*deadline);
      if (timeout == 0) return LoopExit::Deadline;
    }
    pollfd fds[2] = {{applicationQueueFd(), POLLIN, 0}, {g_wakeRead, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return LoopExit::NoQueue;
  }
}

void requestMessageLoopStop() noexcept {
  const int savedErrno = errno;
  g_stopRequested.store(true);
  const int fd = g_wakeWrite.load(std::memory_order_acquire);
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace tavelo::platform
