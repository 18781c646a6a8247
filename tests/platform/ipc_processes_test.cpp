// Thread messages and named mappings between real processes.

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/named_mapping.h"
#include "platform/thread_messages.h"

namespace tavelo::platform {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `body` in a forked child and answers its exit status (-1 when it did
// not end within ten seconds; it is then killed).
template <typename Body>
int inChild(Body body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) ::_exit(body());
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// Sends one well-formed message datagram to `threadId`'s queue of `queueOwner`.
int sendRawMessage(ThreadId threadId, uid_t queueOwner, const ThreadMessage& message) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 10;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = queueSocketName(threadId, queueOwner);
  std::memcpy(address.sun_path, name.data(), name.size());
  const ThreadMessageBytes bytes = encodeThreadMessage(message);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), length) == 12 ? 0
                                                                                                               : 11;
}

std::optional<ThreadMessage> takeWithin(MessageQueues& queues, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto message = queues.take()) return message;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd p{queues.queueFd(), POLLIN, 0};
    ::poll(&p, 1, 20);
  }
}

TEST(MessagesBetweenProcesses, APostFromAnotherProcessOfTheUserArrives) {
  SocketMessageQueues sut;
  ASSERT_TRUE(sut.openQueue());
  const ThreadId receiver = sut.queueThreadId();
  const int status = inChild([&] {
    SocketMessageQueues sender;
    return sender.post(receiver, {1124, 0x00030002, 99}) ? 0 : 1;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(takeWithin(sut, std::chrono::seconds(5)), (ThreadMessage{1124, 0x00030002, 99}));
}

TEST(MessagesBetweenProcesses, ADatagramFromAnotherUserIsDropped) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to send from another user id (" << kOtherUser << "); runs as uid " << ::geteuid();
  }
  SocketMessageQueues sut;
  ASSERT_TRUE(sut.openQueue());
  const ThreadId receiver = sut.queueThreadId();
  const uid_t owner = ::geteuid();
  const int status = inChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) return 20;
    if (::getuid() != kOtherUser) return 21;
    // Aimed at the queue's exact name: only the credentials give it away.
    return sendRawMessage(receiver, owner, {1124, 0x00010002, 666});
  });
  ASSERT_EQ(status, 0) << "the other user's child could not send";
  // The same user's message, sent after it, is the only one that arrives.
  ASSERT_EQ(sendRawMessage(receiver, owner, {1134, 1, 2}), 0);
  EXPECT_EQ(takeWithin(sut, std::chrono::seconds(5)), (ThreadMessage{1134, 1, 2}));
  EXPECT_EQ(sut.take(), std::nullopt);
}

TEST(MappingsBetweenProcesses, AnotherProcessOpensTheSameBytesByName) {
  PosixNamedMappings sut;
  const std::string name = "ipc-" + std::to_string(::getpid());
  const MappingView view = sut.mapViewOfFile(sut.createFileMapping(name, 4096), 0);
  ASSERT_TRUE(view);
  view.data[10] = std::byte{42};
  const int status = inChild([&] {
    PosixNamedMappings other;
    const MappingView seen = other.mapViewOfFile(other.createFileMapping(name, 1), 0);
    if (!seen || seen.size != 4096 || seen.data[10] != std::byte{42}) return 1;
    seen.data[11] = std::byte{43};
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(view.data[11], std::byte{43});
}

}  // namespace
}  // namespace tavelo::platform
