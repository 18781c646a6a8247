// Thread messages and named mappings between real processes.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/named_mapping_internal.h"
#include "platform/thread_messages_internal.h"
#include "tests/support/child_process.h"

namespace tavelo::platform {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `body` in a forked child and answers its exit status (-1 when it did
// not end within ten seconds, or by a signal; it is then killed).
template <typename Body>
int inChild(Body body) {
  tavelo::testing::ForkedChild child(body);
  const auto end = child.waitForExit(std::chrono::seconds(10));
  return end && end->exited ? end->exitCode : -1;
}

// Sends one well-formed message datagram to the queue at `path`; 0 when it
// went, else the errno of the refusal.
int sendRawMessage(const std::string& path, const ThreadMessage& message) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const ThreadMessageBytes bytes = encodeThreadMessage(message);
  const ssize_t sent =
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = sent == 12 ? 0 : errno;
  ::close(fd);
  return error;
}

// Drops to the other user; false when that cannot be done.
bool becomeOtherUser() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0 &&
         ::getuid() == kOtherUser;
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

TEST(MessagesBetweenProcesses, AnotherUserCannotEvenReachTheQueue) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to send from another user id (" << kOtherUser << "); runs as uid " << ::geteuid();
  }
  SocketMessageQueues sut;
  ASSERT_TRUE(sut.openQueue());
  const std::string path = queueSocketPath(sut.queueThreadId(), ::geteuid());
  const int refusal = inChild([&] {
    if (!becomeOtherUser()) return 100;
    // Aimed at the queue's exact path: the user's directory keeps it out.
    return sendRawMessage(path, {1124, 0x00010002, 666});
  });
  EXPECT_EQ(refusal, EACCES) << "the other user's datagram was sent, or refused otherwise";
  // The same user's message, sent after it, is the only one that arrives.
  ASSERT_EQ(sendRawMessage(path, {1134, 1, 2}), 0);
  EXPECT_EQ(takeWithin(sut, std::chrono::seconds(5)), (ThreadMessage{1134, 1, 2}));
  EXPECT_EQ(sut.take(), std::nullopt);
}

TEST(MessagesBetweenProcesses, AQueueKeepsOnlyItsOwnUsersDatagramsEvenFromRoot) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a queue as another user id (" << kOtherUser << ")";
  }
  // The other user's queue lives in its own directory under /tmp; root can
  // reach past its permissions, so only the credentials check keeps root out.
  const std::string directory = queueDirectory(kOtherUser, nullptr);
  const bool directoryWasThere = ::access(directory.c_str(), F_OK) == 0;
  int ready[2];
  int sent[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(sent, O_CLOEXEC), 0);
  tavelo::testing::ForkedChild receiver([&] {
    ::unsetenv("XDG_RUNTIME_DIR");
    SocketMessageQueues queue;
    if (!becomeOtherUser() || !queue.openQueue()) return 100;
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1 || ::read(sent[0], &byte, 1) != 1) return 101;
    // Root's datagram is already queued; then one of the user's own.
    if (!queue.post(queue.queueThreadId(), {1134, 7, 8})) return 102;
    const auto first = takeWithin(queue, std::chrono::seconds(5));
    const bool onlyOwn = first == ThreadMessage{1134, 7, 8} && !queue.take();
    queue.closeQueue();
    return onlyOwn ? 0 : 103;
  });
  ::close(ready[1]);
  ::close(sent[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's queue did not open";
  const std::string path = directory + "/msgq-" + std::to_string(receiver.pid());  // its main thread
  EXPECT_EQ(sendRawMessage(path, {1124, 0x00010002, 666}), 0) << "root could not send";
  ASSERT_EQ(::write(sent[1], &byte, 1), 1);
  const auto end = receiver.waitForExit(std::chrono::seconds(10));
  ::close(ready[0]);
  ::close(sent[1]);
  if (!directoryWasThere) std::filesystem::remove_all(directory);
  ASSERT_TRUE(end && end->exited) << (end ? end->text() : "the receiver did not end");
  EXPECT_EQ(end->exitCode, 0) << "root's datagram reached the other user's queue";
}

TEST(MappingsBetweenProcesses, AnotherProcessOpensTheSameBytesByName) {
  PosixNamedMappings sut;
  const std::string name = "ipc-" + std::to_string(::getpid());
  const MappingView view = sut.mapViewOfFile(sut.createFileMapping(name, 4096).value(), 0).value();
  view.data[10] = std::byte{42};
  const int status = inChild([&] {
    PosixNamedMappings other;
    const Result<MappingHandle> handle = other.createFileMapping(name, 1);
    if (!handle) return 1;
    const Result<MappingView> mapped = other.mapViewOfFile(*handle, 0);
    if (!mapped) return 1;
    const MappingView seen = *mapped;
    if (seen.size != 4096 || seen.data[10] != std::byte{42}) return 1;
    seen.data[11] = std::byte{43};
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(view.data[11], std::byte{43});
}

}  // namespace
}  // namespace tavelo::platform
