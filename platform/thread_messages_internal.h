#pragma once
// The thread messages' transport and seams, for the library's own code and its
// tests (not exported).

#include <tavelo/platform/thread_messages.h>

namespace tavelo::platform {

constexpr std::size_t kThreadMessageBytes = 12;
using ThreadMessageBytes = std::array<std::byte, kThreadMessageBytes>;

// The datagram of a message (little-endian whatever the host's byte order).
ThreadMessageBytes encodeThreadMessage(const ThreadMessage& message);
// The message of a datagram; nullopt unless it holds exactly 12 bytes.
std::optional<ThreadMessage> decodeThreadMessage(std::span<const std::byte> datagram);

// The socket path of a thread's queue: "<queueDirectory>/msgq-<tid>", with
// XDG_RUNTIME_DIR as the environment gives it.
std::string queueSocketPath(ThreadId threadId, uid_t uid);

// Unix datagram sockets in the user's queue directory.
class SocketMessageQueues final : public MessageQueues {
 public:
  SocketMessageQueues() = default;
  ~SocketMessageQueues() override;
  SocketMessageQueues(const SocketMessageQueues&) = delete;
  SocketMessageQueues& operator=(const SocketMessageQueues&) = delete;

  Result<void> post(ThreadId threadId, const ThreadMessage& message) override;
  Result<void> openQueue() override;
  [[nodiscard]] int queueFd() const override;
  [[nodiscard]] ThreadId queueThreadId() const override;
  std::optional<ThreadMessage> take() override;
  std::optional<ThreadMessage> takeBeforeWaiting() override;
  [[nodiscard]] pid_t takenSenderPid() const override;
  [[nodiscard]] bool holdsTakenAhead() const override;
  void closeQueue() override;
  void closeConnections() override;

  // Datagrams read with one system call (recvmmsg): a receiver woken for a
  // burst of notices takes them all at once, not one call each.
  static constexpr std::size_t kReadBatch = 16;

 private:
  std::optional<ThreadMessage> takeNext(bool beforeWaiting);
  struct Peer {
    ThreadId threadId;
    sys::UniqueFd fd;  // connected to that thread's queue
  };
  int connectedSocket(ThreadId threadId, bool& fresh);
  void dropPeer(ThreadId threadId);

  mutable std::mutex m_queueMutex;
  sys::UniqueFd m_queueFd;
  ThreadId m_queueThread = 0;
  std::string m_queuePath;  // removed when the queue closes
  pid_t m_queueOwner = 0;   // the process that bound it (not a forked child)
  uid_t m_queueUid = 0;     // the user whose datagrams it takes, read once when it opens
  // Accepted messages of the last batch read, [m_aheadNext, m_aheadEnd) not yet taken.
  std::array<ThreadMessage, kReadBatch> m_ahead{};
  std::array<pid_t, kReadBatch> m_aheadSender{};  // each one's sending process
  pid_t m_takenSender = 0;
  std::size_t m_aheadNext = 0;
  std::size_t m_aheadEnd = 0;
  bool m_aheadDrained = false;  // that batch emptied the socket
  std::mutex m_postMutex;
  std::vector<Peer> m_peers;  // the last few threads posted to, oldest first
};

// Installs queues; nullptr puts the socket ones back. The caller keeps
// ownership. Returns the queues installed before (nullptr: the socket ones).
MessageQueues* setMessageQueues(MessageQueues* queues);

// The process that sent the message the application's handler is being
// called with, by the kernel's credentials (not by anything the message
// says); 0 when the queues in force cannot tell. Outside dispatchPendingMessages
// the calling process's own: a message handed to a handler directly was made
// here.
pid_t dispatchedMessageSender();

// Closes every descriptor the thread messages hold in this process: the
// application queue, the connections to other threads' queues and the
// message loop's wake-up pipe. Each opens again when next needed. The
// library's shutdown calls it; not while a message loop runs.
void closeThreadMessages();

}  // namespace tavelo::platform
