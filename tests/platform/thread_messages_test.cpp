/*
 * Tests the per-thread message queues: the 12-byte wire form of a message, how the directory
 * holding the queue sockets is chosen and guarded, a contract that both the socket queues and the
 * in-memory fake must keep, behaviour that only the socket queues have, and the application's
 * queue with its handler and dispatch loop. A thread's socket queue is a Unix datagram socket
 * named msgq-<thread id> in a per-user directory. A post sends one encoded message to that name,
 * and take() returns the messages in order. The directory tests supply their own runtime directory
 * through XDG_RUNTIME_DIR, and the application tests run over a FakeMessageQueues member.
 */
#include "platform/thread_messages_fake.h"
#include "platform/thread_messages_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::platform {
namespace {

using namespace std::chrono_literals;

// A thread id no thread can have (above the kernel's pid_max).
constexpr ThreadId kNoSuchThread = 0xFFFFFFF0u;

// A zero timeout reports whether a message is waiting right now without blocking; it is true only
// when poll finds this one descriptor ready.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// ---- the wire form ----

TEST(ThreadMessageWire, IsThreeLittleEndianWordsInOrder) {
  const ThreadMessage message{1124, 0x00070002, 4242};
  const ThreadMessageBytes expected = {std::byte{0x64}, std::byte{0x04}, std::byte{0x00}, std::byte{0x00},
                                       std::byte{0x02}, std::byte{0x00}, std::byte{0x07}, std::byte{0x00},
                                       std::byte{0x92}, std::byte{0x10}, std::byte{0x00}, std::byte{0x00}};
  EXPECT_EQ(encodeThreadMessage(message), expected);
  EXPECT_EQ(decodeThreadMessage(expected), message);
  // All-ones and top-bit-only values check that no field is cut short or sign-extended on the
  // round trip.
  const ThreadMessage extremes{0xFFFFFFFFu, 0x80000000u, 1};
  EXPECT_EQ(decodeThreadMessage(encodeThreadMessage(extremes)), extremes);
}

TEST(ThreadMessageWire, OnlyTwelveBytesMakeAMessage) {
  const std::byte bytes[16] = {};
  // Zero and the sizes on either side of 12 all decode to an empty optional. Only the count
  // matters, since every byte is zero.
  for (const std::size_t size : {0, 1, 11, 13, 16}) {
    EXPECT_FALSE(decodeThreadMessage(std::span(bytes, size))) << size;
  }
  EXPECT_TRUE(decodeThreadMessage(std::span(bytes, 12)));
}

// ---- where the queues live ----

// A runtime directory of the test's own, removed at the end.
class RuntimeDirectory : public ::testing::Test {
 protected:
  tavelo::testing::TemporaryDirectory m_tree{"tavelo-queues"};
  // Initialised from m_tree, which must therefore stay declared first, because members are built
  // in declaration order.
  std::string m_root = m_tree.string();
};

using QueueNames = RuntimeDirectory;

TEST_F(QueueNames, LiveInTheRuntimeDirectoryOrElseInTheUsersOwnUnderTmp) {
  const uid_t self = ::geteuid();
  const std::string underTmp = "/tmp/tavelo-" + std::to_string(self);
  // The longest runtime directory taken, and one a byte longer.
  const std::string longest = m_root + "/" + std::string(83 - m_root.size(), 'r');
  const std::string tooLong = longest + "r";
  // Both must exist as directories, so that only their length decides whether they are taken.
  ASSERT_TRUE(std::filesystem::create_directory(longest) && std::filesystem::create_directory(tooLong));
  const std::string plainFile = m_root + "/file";
  // A regular file, to show that a runtime directory which is not a directory is refused.
  std::ofstream(plainFile) << "x";
  struct Case {
    const char* runtimeDir;
    std::string directory;
  };
  // Each case pairs a runtime directory with the directory expected. Every refused one falls back
  // to /tmp/tavelo-<uid>, and every accepted one gets "/tavelo" appended.
  const Case cases[] = {
      {m_root.c_str(), m_root + "/tavelo"},
      {nullptr, underTmp},
      {"", underTmp},
      {m_root.c_str() + 1, underTmp},  // not absolute
      {"/nonexistent/tavelo-runtime", underTmp},
      {plainFile.c_str(), underTmp},
      {longest.c_str(), longest + "/tavelo"},
      {tooLong.c_str(), underTmp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queueDirectory(self, c.runtimeDir), c.directory) << (c.runtimeDir != nullptr ? c.runtimeDir : "unset");
  }
  // Another user's runtime directory is not taken.
  EXPECT_EQ(queueDirectory(self + 1, m_root.c_str()), "/tmp/tavelo-" + std::to_string(self + 1));
  // The longest queue name in the longest directory taken is still a socket address.
  EXPECT_LT((longest + "/tavelo/msgq-4294967295").size(), sizeof(sockaddr_un::sun_path));
  // Sets XDG_RUNTIME_DIR while it lives, since queueSocketPath takes the runtime directory from
  // the environment and not from an argument.
  const testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", m_root);
  EXPECT_EQ(queueSocketPath(4242, self), m_root + "/tavelo/msgq-4242");
}

// Another user made the shared directory first (or made it open to all):
// the user's programs turn to a directory under the user's home, and say why.
TEST_F(QueueNames, ASharedDirectoryNotTheUsersOwnGivesWayToOneUnderTheHome) {
  const uid_t self = ::geteuid();
  // Offsetting by the pid gives parallel runs different ids.
  const uid_t victim = 3000000000u + static_cast<uid_t>(::getpid() % 1000000);  // no real user
  const std::string underTmp = "/tmp/tavelo-" + std::to_string(victim);
  // Points the home fallback into the test's own tree.
  const testing::ScopedEnvironment state("XDG_STATE_HOME", m_root + "/state");
  // While /tmp/tavelo-<victim> does not exist, the shared path is still chosen and no note is
  // given.
  ASSERT_EQ(queueDirectory(victim, nullptr), underTmp) << "not there yet: the shared one";
  EXPECT_EQ(queueDirectoryNote(victim), "");

  // Made by the test, so it belongs to self until the loop changes its owner.
  ASSERT_EQ(::mkdir(underTmp.c_str(), 0700), 0);
  struct Squat {
    const char* what;
    mode_t mode;
    uid_t owner;
    std::string note;
  };
  // The two squats are a directory owned by self instead of victim, and one owned by victim but
  // open with 0777. Each note names the fault found and the fallback chosen.
  const Squat squats[] = {
      {"another user's", 0700, self, underTmp + " belongs to user " + std::to_string(self)},
      {"open to all", 0777, victim, underTmp + " may be entered by other users"},
  };
  for (const Squat& squat : squats) {
    // Without root the chown would fail, so the loop stops before asserting anything.
    if (::geteuid() != 0) break;  // only root can give the directory to the user it stands for
    // A group id of -1 leaves the group unchanged.
    ASSERT_EQ(::chown(underTmp.c_str(), squat.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(underTmp.c_str(), squat.mode), 0);
    EXPECT_EQ(queueDirectory(victim, nullptr), m_root + "/state/tavelo") << squat.what;
    EXPECT_EQ(queueDirectoryNote(victim), squat.note + "; the message queues are in " + m_root + "/state/tavelo")
        << squat.what;
  }
  // Removes the squat before skipping, so no directory is left under /tmp.
  if (::geteuid() != 0) {
    ::rmdir(underTmp.c_str());
    GTEST_SKIP() << "needs root to make a directory another user's";
  }

  // A program of that user opens its queue there, and a post reaches it.
  ASSERT_EQ(::chown(underTmp.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(underTmp.c_str(), 0700), 0);
  // Lets the child, once running as victim, pass through m_root to reach the home made inside it.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  const std::string home = m_root + "/home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::chown(home.c_str(), victim, victim), 0);
  // Only the forked child changes its ids, so the test process keeps root.
  tavelo::testing::ForkedChild child([&] {
    // setgid comes before setuid, because once the process runs as victim it can no longer change
    // its group. Exit code 10 reports that this failed.
    if (::setgid(victim) != 0 || ::setuid(victim) != 0) return 10;
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", home.c_str(), 1);
    // With both XDG variables gone, the queue directory comes from HOME.
    SocketMessageQueues queues;
    if (!queues.openQueue()) return 1;
    // The expected path is $HOME/.local/state/tavelo/msgq-<tid>.
    if (queueSocketPath(currentThreadId(), victim) !=
        home + "/.local/state/tavelo/msgq-" + std::to_string(currentThreadId())) {
      return 2;
    }
    // The child posts to its own queue and reads the message back.
    if (!queues.post(currentThreadId(), {1134, 1, 2}) || queues.take() != ThreadMessage{1134, 1, 2}) return 3;
    return 0;
  });
  // Waits up to 10 s for the child to end.
  const auto end = child.waitForExit(std::chrono::seconds(10));
  ::rmdir(underTmp.c_str());
  ASSERT_TRUE(end && end->exited) << (end ? end->text() : "the child did not end");
  EXPECT_EQ(end->exitCode, 0) << "1: no queue, 2: not under the home, 3: the post did not arrive";
}

// The runtime directory in force as XDG_RUNTIME_DIR.
class QueueDirectory : public RuntimeDirectory {
 protected:
  // Sets the runtime directory from m_root, which the base class has already initialised.
  QueueDirectory() : m_runtime("XDG_RUNTIME_DIR", m_root) {}

  // The directory in which the socket queues are expected to live.
  [[nodiscard]] std::string queues() const { return m_root + "/tavelo"; }
  // Includes the leading slash, so queues() + queueFile() is the socket path of this thread's
  // queue.
  [[nodiscard]] static std::string queueFile() { return "/msgq-" + std::to_string(currentThreadId()); }

  // A datagram socket bound at `path`, as a queue of another program would be.
  static int boundSocket(const std::string& path) {
    // Made non-blocking, so reading from it in a test never hangs.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The bound of sizeof - 1, together with the zeroed address, keeps sun_path terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Returns -1 if either step fails, closing any socket already made; callers assert the result
    // is >= 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  testing::ScopedEnvironment m_runtime;
};

TEST_F(QueueDirectory, TheQueueIsASocketInADirectoryOfTheUsersOwnAndGoesWhenItCloses) {
  SocketMessageQueues sut;
  ASSERT_TRUE(sut.openQueue());
  const std::string path = queues() + queueFile();
  EXPECT_EQ(queueSocketPath(currentThreadId(), ::geteuid()), path);
  struct stat status {};
  // lstat reports the entry itself, so a link left in its place would not pass as a socket.
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  ASSERT_EQ(::lstat(queues().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Exactly 0700 and owned by the effective user, so no other user can enter it.
  EXPECT_EQ(status.st_mode & 07777, 0700U);
  EXPECT_EQ(status.st_uid, ::geteuid());
  ASSERT_TRUE(sut.post(currentThreadId(), {1124, 1, 2}));
  EXPECT_EQ(sut.take(), (ThreadMessage{1124, 1, 2}));
  sut.closeQueue();
  // closeQueue unlinks the socket file.
  EXPECT_NE(::lstat(path.c_str(), &status), 0) << "the socket file outlived its queue";
}

TEST_F(QueueDirectory, ASocketFileLeftByAnEndedProgramIsTakenOver) {
  ASSERT_EQ(::mkdir(queues().c_str(), 0700), 0);
  const int stale = boundSocket(queues() + queueFile());
  ASSERT_GE(stale, 0);
  ::close(stale);  // the file stays, nobody listens
  SocketMessageQueues sut;
  // The file exists but nobody receives on it, so the post reports ECONNREFUSED.
  EXPECT_EQ(sut.post(currentThreadId(), {1134, 1, 2}).error().code, ECONNREFUSED) << "nobody listens yet";
  // Opening takes over the stale path and binds afresh.
  ASSERT_TRUE(sut.openQueue());
  ASSERT_TRUE(sut.post(currentThreadId(), {1134, 3, 4}));
  EXPECT_EQ(sut.take(), (ThreadMessage{1134, 3, 4}));
}

// The same thread id in another pid namespace: its live queue is not stolen;
// the sockets of ended programs go when a queue opens, live ones stay.
TEST_F(QueueDirectory, ALiveQueueOfTheSameThreadIdIsRefusedAndEndedOnesAreCleaned) {
  ASSERT_EQ(::mkdir(queues().c_str(), 0700), 0);
  // Kept open, so this socket counts as live while openQueue runs.
  const int live = boundSocket(queues() + queueFile());
  ASSERT_GE(live, 0);
  SocketMessageQueues sut;
  const Result<void> refused = sut.openQueue();
  // Refused with EADDRINUSE, and the text names the path in use.
  EXPECT_EQ(refused.error().code, EADDRINUSE);
  EXPECT_NE(refused.error().text.find(queues() + queueFile()), std::string::npos) << refused.error().text;
  struct stat status {};
  EXPECT_EQ(::lstat((queues() + queueFile()).c_str(), &status), 0) << "the live queue's socket was removed";
  ::close(live);

  // Thread ids that are not in use here. ended is closed at once and other stays bound.
  const int ended = boundSocket(queues() + "/msgq-999999991");
  const int other = boundSocket(queues() + "/msgq-999999992");
  ASSERT_GE(ended, 0);
  ASSERT_GE(other, 0);
  ::close(ended);
  // Opening a queue sweeps the directory: the socket with no receiver goes and the live one stays.
  ASSERT_TRUE(sut.openQueue());
  EXPECT_NE(::lstat((queues() + "/msgq-999999991").c_str(), &status), 0) << "an ended program's socket stayed";
  EXPECT_EQ(::lstat((queues() + "/msgq-999999992").c_str(), &status), 0) << "a live socket was removed";
  ::close(other);
}

TEST_F(QueueDirectory, ADirectoryOthersMayEnterOrReplaceIsNeitherListenedInNorPostedTo) {
  const std::string elsewhere = m_root + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // Queue paths others could enter or replace: directories with group or other bits, a symlink to
  // a private directory, and a plain file.
  enum class Shape { Mode0755, Mode0777, Mode0710, LinkToAPrivateDirectory, PlainFile };
  const struct {
    Shape shape;
    int code;  // what opening and posting fail with
  } cases[] = {{Shape::Mode0755, EACCES},
               {Shape::Mode0777, EACCES},
               {Shape::Mode0710, EACCES},
               {Shape::LinkToAPrivateDirectory, ENOTDIR},
               {Shape::PlainFile, ENOTDIR}};
  for (const auto& [shape, code] : cases) {
    SCOPED_TRACE(static_cast<int>(shape));
    // Each case starts with nothing at queues() and no socket left in elsewhere.
    std::filesystem::remove_all(queues());
    std::filesystem::remove_all(elsewhere + queueFile());
    // The directory where a stranger will listen. It is emptied for the plain file, since nothing
    // can be bound under a file.
    std::string listenIn = queues();
    switch (shape) {
      case Shape::Mode0755:
      case Shape::Mode0777:
      case Shape::Mode0710: {
        // mkdir is followed by chmod because mkdir's mode is reduced by the umask; chmod sets the
        // bits exactly.
        const mode_t mode = shape == Shape::Mode0755 ? 0755 : shape == Shape::Mode0777 ? 0777 : 0710;
        ASSERT_EQ(::mkdir(queues().c_str(), 0700), 0);
        ASSERT_EQ(::chmod(queues().c_str(), mode), 0);
        break;
      }
      case Shape::LinkToAPrivateDirectory:
        ASSERT_EQ(::symlink(elsewhere.c_str(), queues().c_str()), 0);
        // elsewhere is private and owned by the user, yet the link to it is refused with ENOTDIR.
        listenIn = elsewhere;
        break;
      case Shape::PlainFile:
        std::ofstream(queues()) << "x";
        listenIn.clear();
        break;
    }
    SocketMessageQueues sut;
    EXPECT_EQ(sut.openQueue().error().code, code);
    if (listenIn.empty()) continue;
    // Someone listens under the expected name: a post must not reach it.
    const int listener = boundSocket(listenIn + queueFile());
    ASSERT_GE(listener, 0);
    SocketMessageQueues sender;
    // A sender refuses in the same way, so the listener under the expected name never receives
    // anything.
    EXPECT_EQ(sender.post(currentThreadId(), {1124, 5, 6}).error().code, code);
    char byte = 0;
    // MSG_DONTWAIT makes recv fail at once when no datagram arrived.
    EXPECT_LT(::recv(listener, &byte, 1, MSG_DONTWAIT), 0) << "a message went into the directory";
    ::close(listener);
  }
}

// ---- the contract, for the socket queues and the fake ----

template <typename T>
class MessageQueueContract : public ::testing::Test {
 protected:
  // The fake installs itself; the contract talks to the object directly.
  T m_sut;
};

using Implementations = ::testing::Types<SocketMessageQueues, FakeMessageQueues>;
TYPED_TEST_SUITE(MessageQueueContract, Implementations);

TYPED_TEST(MessageQueueContract, OpeningIsIdempotentAndBelongsToTheCallingThread) {
  auto& sut = this->m_sut;
  // Before opening there is no descriptor (-1) and no owning thread (0).
  EXPECT_EQ(sut.queueFd(), -1);
  EXPECT_EQ(sut.queueThreadId(), 0U);
  ASSERT_TRUE(sut.openQueue());
  const int fd = sut.queueFd();
  EXPECT_GE(fd, 0);
  // A second open from the same thread succeeds and keeps the same descriptor.
  EXPECT_TRUE(sut.openQueue());
  EXPECT_EQ(sut.queueFd(), fd);
  EXPECT_EQ(sut.queueThreadId(), currentThreadId());
  int otherThreadFailure = 0;
  // Another thread's open fails with EBUSY, and the queue stays with the thread that opened it.
  std::thread([&] { otherThreadFailure = sut.openQueue().error().code; }).join();
  EXPECT_EQ(otherThreadFailure, EBUSY);
  EXPECT_EQ(sut.queueThreadId(), currentThreadId());
}

TYPED_TEST(MessageQueueContract, MessagesArriveInOrderAndTheDescriptorSaysSo) {
  auto& sut = this->m_sut;
  ASSERT_TRUE(sut.openQueue());
  EXPECT_FALSE(readable(sut.queueFd()));
  const ThreadMessage sent[] = {{1124, 0x00050002, 77}, {1134, 3, 2}, {1134, 4, 2}};
  for (const ThreadMessage& m : sent) ASSERT_TRUE(sut.post(sut.queueThreadId(), m));
  EXPECT_TRUE(readable(sut.queueFd()));
  for (const ThreadMessage& m : sent) EXPECT_EQ(sut.take(), m);
  // Once drained, take gives nullopt and the descriptor no longer polls readable.
  EXPECT_EQ(sut.take(), std::nullopt);
  EXPECT_FALSE(readable(sut.queueFd()));
}

TYPED_TEST(MessageQueueContract, PostsWithoutAQueueFailAtOnce) {
  auto& sut = this->m_sut;
  // Thread id 0 is rejected with EINVAL, while a thread with no queue gives ENOENT, and the text
  // shows the id in decimal.
  EXPECT_EQ(sut.post(0, {1124, 1, 1}).error().code, EINVAL);
  const Result<void> nobody = sut.post(kNoSuchThread, {1124, 1, 1});
  EXPECT_EQ(nobody.error().code, ENOENT);
  EXPECT_EQ(nobody.error().text, "cannot reach the queue of thread 4294967280: " + std::string(std::strerror(ENOENT)));
  EXPECT_EQ(sut.post(currentThreadId(), {1124, 1, 1}).error().code, ENOENT) << "not opened yet";
  ASSERT_TRUE(sut.openQueue());
  ASSERT_TRUE(sut.post(currentThreadId(), {1, 2, 3}));
  sut.closeQueue();
  EXPECT_EQ(sut.queueFd(), -1);
  EXPECT_EQ(sut.take(), std::nullopt);
  EXPECT_EQ(sut.post(currentThreadId(), {1124, 1, 1}).error().code, ENOENT) << "closed";
  // Reopened, it starts empty and is reached again by the same sender.
  ASSERT_TRUE(sut.openQueue());
  EXPECT_EQ(sut.take(), std::nullopt);
  ASSERT_TRUE(sut.post(currentThreadId(), {4, 5, 6}));
  EXPECT_EQ(sut.take(), (ThreadMessage{4, 5, 6}));
  // Closed and reopened between two posts: the sender's remembered way to the
  // old queue leads nowhere, and the post still reaches the new one.
  sut.closeQueue();
  ASSERT_TRUE(sut.openQueue());
  ASSERT_TRUE(sut.post(currentThreadId(), {7, 8, 9}));
  EXPECT_EQ(sut.take(), (ThreadMessage{7, 8, 9}));
}

// ---- socket queues only ----

class SocketQueue : public ::testing::Test {
 protected:
  // Opens on the test's thread, so posts to currentThreadId() reach m_sut.
  void SetUp() override { ASSERT_TRUE(m_sut.openQueue()); }

  // Sends raw bytes to the queue, as any local program could.
  void sendRaw(const void* data, std::size_t size, const msghdr* extra = nullptr) const {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = queueSocketPath(currentThreadId(), ::geteuid());
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    iovec io{const_cast<void*>(data), size};
    msghdr header{};
    if (extra != nullptr) header = *extra;
    header.msg_name = &address;
    header.msg_namelen = sizeof address;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    // The socket is blocking, and the whole datagram must be accepted.
    EXPECT_EQ(::sendmsg(fd, &header, 0), static_cast<ssize_t>(size));
    ::close(fd);
  }

  SocketMessageQueues m_sut;
};

TEST_F(SocketQueue, DatagramsOfAnyOtherSizeAreDropped) {
  const std::byte big[4096] = {};
  // None of these sizes is 12, so all are dropped, and the good message sent after them is the
  // first one taken.
  for (const std::size_t size : {0, 4, 11, 13, 24, 4096}) sendRaw(big, size);
  const ThreadMessageBytes good = encodeThreadMessage({1134, 5, 2});
  sendRaw(good.data(), good.size());
  EXPECT_EQ(m_sut.take(), (ThreadMessage{1134, 5, 2}));
  EXPECT_EQ(m_sut.take(), std::nullopt);
}

// Counts the entries of /proc/self/fd, including the descriptor opendir holds while reading, so
// only compare two counts taken the same way.
std::size_t openDescriptors() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

TEST_F(SocketQueue, ADatagramCarryingDescriptorsIsDroppedAndTheyAreNotKept) {
  const int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(passed, 0);
  // alignas lets the buffer hold a cmsghdr, and CMSG_SPACE sizes it for exactly one int.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr extra{};
  extra.msg_control = control;
  extra.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&extra);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
  const ThreadMessageBytes bytes = encodeThreadMessage({1124, 2, 3});
  sendRaw(bytes.data(), bytes.size(), &extra);
  ::close(passed);
  const std::size_t before = openDescriptors();
  // The payload is a valid 12-byte message, but the datagram is dropped because it carried a
  // descriptor.
  EXPECT_EQ(m_sut.take(), std::nullopt);
  // The count would grow if take had received the passed descriptor and kept it.
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SocketQueue, AFastSenderWaitsForRoomInsteadOfLosingMessages) {
  // The kernel queues only a few datagrams per socket; 300 posts need the
  // sender to wait while the reader catches up.
  constexpr std::uint32_t kCount = 300;
  const ThreadId self = currentThreadId();
  std::atomic<std::uint32_t> failures{0};
  // Posts from another thread to the test thread's queue while this thread drains it.
  std::thread sender([&] {
    for (std::uint32_t i = 0; i < kCount; ++i) {
      if (!m_sut.post(self, {1134, i, 2})) ++failures;
    }
  });
  std::vector<std::uint32_t> received;
  // The 20 s deadline ends the test if messages stop arriving.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (received.size() < kCount && std::chrono::steady_clock::now() < deadline) {
    // Waits up to 50 ms, then takes everything that is there.
    pollfd p{m_sut.queueFd(), POLLIN, 0};
    ::poll(&p, 1, 50);
    while (const auto m = m_sut.take()) received.push_back(m->wParam);
  }
  sender.join();
  EXPECT_EQ(failures.load(), 0U);
  ASSERT_EQ(received.size(), kCount);
  // Order is kept, so the i-th message received carries wParam i.
  for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(received[i], i);
}

TEST_F(SocketQueue, APostToAFullQueueThatNobodyReadsFailsUntilThereIsRoom) {
  const ThreadId self = currentThreadId();
  int accepted = 0;
  // Posts on this one thread until a post is refused; since nothing reads meanwhile, the post must
  // fail rather than wait. 100000 caps the loop.
  while (m_sut.post(self, {1, 2, 3})) {
    ASSERT_LT(++accepted, 100000) << "the queue never filled";
  }
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(m_sut.take(), (ThreadMessage{1, 2, 3}));
  EXPECT_TRUE(m_sut.post(self, {4, 5, 6})) << "room again after one was taken";
}

TEST_F(SocketQueue, ABurstIsTakenInOrderFromBatchesAndNothingIsHiddenFromTake) {
  const ThreadId self = currentThreadId();
  // 13 bytes is not a message size, so take drops these datagrams.
  const std::byte bad[13] = {};
  // A full socket's worth: good messages with refused datagrams between them.
  for (std::uint32_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(m_sut.post(self, {1134, i, 2}));
    // Puts a bad datagram after messages 0 and 4, giving 8 good and 2 bad.
    if (i % 4 == 0) sendRaw(bad, sizeof bad);
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(m_sut.take(), (ThreadMessage{1134, i, 2}));
    // The first take read the whole burst, so messages are held ahead after every take but the
    // last.
    EXPECT_EQ(m_sut.holdsTakenAhead(), i < 7) << "read at once, handed out one by one";
  }
  EXPECT_FALSE(readable(m_sut.queueFd()));
  EXPECT_EQ(m_sut.take(), std::nullopt);

  // After a batch that emptied the socket, take() still sees a message come since.
  ASSERT_TRUE(m_sut.post(self, {1, 0, 0}));
  EXPECT_EQ(m_sut.take(), (ThreadMessage{1, 0, 0}));
  ASSERT_TRUE(m_sut.post(self, {2, 0, 0}));
  EXPECT_EQ(m_sut.take(), (ThreadMessage{2, 0, 0}));
  // takeBeforeWaiting may say "none" then, for a caller that waits on the
  // descriptor next: the descriptor shows the message, and it comes next.
  for (const std::uint32_t number : {3U, 4U, 5U}) {
    ASSERT_TRUE(m_sut.post(self, {number, 0, 0}));
    // May return nullopt even though a message was just posted; then the descriptor is readable
    // and the next call returns that message.
    const std::optional<ThreadMessage> next = m_sut.takeBeforeWaiting();
    if (next) {
      EXPECT_EQ(*next, (ThreadMessage{number, 0, 0}));
    } else {
      EXPECT_TRUE(readable(m_sut.queueFd()));
      EXPECT_EQ(m_sut.takeBeforeWaiting(), (ThreadMessage{number, 0, 0}));
    }
  }
  EXPECT_EQ(m_sut.take(), std::nullopt);
}

// ---- the application's queue, handler and loop (over the fake) ----

class ApplicationQueue : public ::testing::Test {
 protected:
  // Opens the application queue on the test thread, over m_fake.
  void SetUp() override { ASSERT_TRUE(openApplicationQueue()); }
  // Clears the handler so that no later dispatch calls a lambda holding references to this test's
  // locals.
  void TearDown() override { setApplicationMessageHandler(nullptr); }
  FakeMessageQueues m_fake;
};

TEST_F(ApplicationQueue, BelongsToTheThreadThatOpenedIt) {
  EXPECT_EQ(applicationThreadId(), currentThreadId());
  EXPECT_EQ(applicationQueueFd(), m_fake.queueFd());
  // Makes thread 77 reachable in the fake, while 78 stays unknown.
  m_fake.addQueue(77);
  EXPECT_TRUE(postThreadMessage(77, 1124, 0x00010002, applicationThreadId()));
  EXPECT_FALSE(postThreadMessage(78, 1124, 1, 1));
  // The fake records each post's target and message, whose lParam here is the application thread's
  // id.
  EXPECT_EQ(m_fake.posted(), (std::vector<FakeMessageQueues::Post>{{77, {1124, 0x00010002, currentThreadId()}}}));
}

TEST_F(ApplicationQueue, DispatchHandsEveryMessageInOrderToTheHandler) {
  std::vector<ThreadMessage> seen;
  std::vector<bool> handledOnEntry;
  setApplicationMessageHandler([&](ThreadMessage& m, bool& handled) {
    seen.push_back(m);
    handledOnEntry.push_back(handled);
    handled = true;
  });
  for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1134, i, 2));
  // Returns how many messages it took, five here.
  EXPECT_EQ(dispatchPendingMessages(), 5U);
  ASSERT_EQ(seen.size(), 5U);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i], (ThreadMessage{1134, i, 2}));
  EXPECT_EQ(handledOnEntry, std::vector<bool>(5, false));
  // Nothing is left, so dispatch returns 0.
  EXPECT_EQ(dispatchPendingMessages(), 0U);
}

TEST_F(ApplicationQueue, AThrowingHandlerLosesOnlyItsOwnMessage) {
  std::vector<std::uint32_t> seen;
  setApplicationMessageHandler([&](ThreadMessage& m, bool&) {
    seen.push_back(m.wParam);
    // A std::runtime_error and a plain int are both caught, each losing only its own message, and
    // all four are still counted.
    if (m.wParam == 1) throw std::runtime_error("handler failed");
    if (m.wParam == 2) throw 42;
  });
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1134, i, 0));
  EXPECT_EQ(dispatchPendingMessages(), 4U);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST_F(ApplicationQueue, AHandlerMayReplaceItselfWhileItRuns) {
  int firstCalls = 0;
  int secondCalls = 0;
  setApplicationMessageHandler([&](ThreadMessage&, bool&) {
    ++firstCalls;
    // The replacement applies from the next message on, so the first handler runs once and the
    // second runs twice.
    setApplicationMessageHandler([&](ThreadMessage&, bool&) { ++secondCalls; });
  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1, 0, 0));
  EXPECT_EQ(dispatchPendingMessages(), 3U);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 2);
}

TEST_F(ApplicationQueue, WithoutAHandlerMessagesAreTakenAndDropped) {
  setApplicationMessageHandler(nullptr);
  EXPECT_FALSE(applicationMessageHandler());
  ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1, 0, 0));
  EXPECT_EQ(dispatchPendingMessages(), 1U);
  // Dispatch took the message from the fake even with no handler to give it to.
  EXPECT_EQ(m_fake.take(), std::nullopt);
}

TEST_F(ApplicationQueue, DispatchTakesABoundedBatchAndLeavesTheRestSignalled) {
  // kMaxDispatchBatch + 3 posts: the first dispatch stops at the limit, and the 3 left keep the
  // descriptor readable.
  for (std::size_t i = 0; i < kMaxDispatchBatch + 3; ++i) {
    ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1, 0, 0));
  }
  EXPECT_EQ(dispatchPendingMessages(), kMaxDispatchBatch);
  EXPECT_TRUE(readable(applicationQueueFd()));
  EXPECT_EQ(dispatchPendingMessages(), 3U);
  EXPECT_FALSE(readable(applicationQueueFd()));
}

TEST_F(ApplicationQueue, TheLoopDispatchesUntilItsStopConditionHolds) {
  int seen = 0;
  setApplicationMessageHandler([&](ThreadMessage&, bool&) { ++seen; });
  ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1, 0, 0));
  ASSERT_TRUE(postThreadMessage(applicationThreadId(), 1, 0, 0));
  // With the condition met the loop returns Stopped; with no condition it runs until the 20 ms
  // deadline.
  EXPECT_EQ(runMessageLoop([&] { return seen == 2; }, std::chrono::steady_clock::now() + 10s), LoopExit::Stopped);
  EXPECT_EQ(runMessageLoop(nullptr, std::chrono::steady_clock::now() + 20ms), LoopExit::Deadline);
}

TEST_F(ApplicationQueue, AStopRequestedBeforeTheLoopEndsItAtOnce) {
  requestMessageLoopStop();
  EXPECT_EQ(runMessageLoop(nullptr, std::chrono::steady_clock::now() + 10s), LoopExit::StopRequested);
  // The request was used up.
  EXPECT_EQ(runMessageLoop(nullptr, std::chrono::steady_clock::now() + 10ms), LoopExit::Deadline);
}

// Called from the SIGUSR1 handler, so requestMessageLoopStop runs in signal context here.
void stopOnSignal(int) { requestMessageLoopStop(); }

TEST_F(ApplicationQueue, ASignalHandlerWakesAWaitingLoop) {
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = stopOnSignal;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  const pid_t self = ::getpid();
  // Sleeps 50 ms first, so the loop is already waiting when the signal comes.
  std::thread signaller([self] {
    std::this_thread::sleep_for(50ms);
    ::kill(self, SIGUSR1);
  });
  const LoopExit exit = runMessageLoop(nullptr, std::chrono::steady_clock::now() + 10s);
  signaller.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(exit, LoopExit::StopRequested);
}

}  // namespace
}  // namespace tavelo::platform
