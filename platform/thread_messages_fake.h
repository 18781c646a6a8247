#pragma once
// In-process queues for tests (the testing target tavelo::testing; not part
// of the shipped library). Other threads' queues are declared with
// addQueue; every successful post is recorded; posts to the own queue are
// also queued for take(). The descriptor is an eventfd, readable while
// messages wait, so a notifier or runMessageLoop works with the fake too.
// Posts and takes may come from several threads; posted() is read once they
// are done.
//
//   FakeMessageQueues fake;               // installs itself; the queues in force
//                                         // before are back when it goes
//   fake.addQueue(77);
//   postThreadMessage(77, 1124, w, l);    // succeeds; fake.posted() holds it
//   postThreadMessage(78, 1124, w, l);    // fails with ENOENT: no queue

#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <tavelo/platform/unique_fd.h>
#include "platform/thread_messages_internal.h"

namespace tavelo::platform {

class FakeMessageQueues final : public MessageQueues {
 public:
  struct Post {
    ThreadId threadId;
    ThreadMessage message;
    friend bool operator==(const Post&, const Post&) = default;
  };

  FakeMessageQueues();            // installs itself as the queues in force
  ~FakeMessageQueues() override;  // puts back the queues installed before
  FakeMessageQueues(const FakeMessageQueues&) = delete;
  FakeMessageQueues& operator=(const FakeMessageQueues&) = delete;

  Result<void> post(ThreadId threadId, const ThreadMessage& message) override;
  Result<void> openQueue() override;
  [[nodiscard]] int queueFd() const override;
  [[nodiscard]] ThreadId queueThreadId() const override;
  std::optional<ThreadMessage> take() override;
  // Every message taken was posted by this process.
  [[nodiscard]] pid_t takenSenderPid() const override { return ::getpid(); }
  void closeQueue() override;

  void addQueue(ThreadId threadId) { m_otherQueues.insert(threadId); }
  void removeQueue(ThreadId threadId) { m_otherQueues.erase(threadId); }
  [[nodiscard]] const std::vector<Post>& posted() const { return m_posted; }
  void clearPosted() { m_posted.clear(); }

 private:
  MessageQueues* m_previous = nullptr;
  std::set<ThreadId> m_otherQueues;
  std::vector<Post> m_posted;
  std::deque<ThreadMessage> m_pending;
  ThreadId m_ownThread = 0;
  sys::UniqueFd m_eventFd;
  std::mutex m_lock;  // posts from several threads
};

}  // namespace tavelo::platform
