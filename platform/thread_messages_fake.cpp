/*
 * Stands in for the thread message queues in tests. Constructing one installs it through
 * setMessageQueues, and destroying it puts back the queues installed before. post records every
 * accepted message. A message for the thread that opened the queue is also appended to a pending
 * list and counted on an eventfd. take pops that list in order and reads one unit off the counter,
 * so the descriptor stays readable while messages wait.
 */
#include "platform/thread_messages_fake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/thread_messages_internal.h"

namespace tavelo::platform {

FakeMessageQueues::FakeMessageQueues() : m_previous(setMessageQueues(this)) {}

FakeMessageQueues::~FakeMessageQueues() {
  setMessageQueues(m_previous);
  closeQueue();
}

Result<void> FakeMessageQueues::post(ThreadId threadId, const ThreadMessage& message) {
  // Thread 0 is refused before the lock is taken, and nothing is recorded.
  if (threadId == 0) return SysError::withContext(EINVAL, "cannot post to thread 0");
  const std::lock_guard lock(m_lock);
  const bool own = m_eventFd && threadId == m_ownThread;
  // Any thread other than the queue's owner must first be declared with addQueue. Otherwise the
  // post fails with ENOENT, for example a post to 78 when only 77 was added, and is not recorded.
  if (!own && !m_otherQueues.contains(threadId)) {
    return SysError::withContext(ENOENT, "cannot reach the queue of thread " + std::to_string(threadId));
  }
  m_posted.push_back({threadId, message});
  if (own) {
    m_pending.push_back(message);
    const std::uint64_t one = 1;
    (void)!::write(m_eventFd.get(), &one, sizeof one);
  }
  return {};
}

Result<void> FakeMessageQueues::openQueue() {
  const ThreadId self = currentThreadId();
  if (m_eventFd) {
    // Opening again on the owning thread does nothing. Any other thread gets EBUSY until
    // closeQueue.
    if (m_ownThread == self) return {};
    return SysError::withContext(EBUSY, "the message queue is open on thread " + std::to_string(m_ownThread));
  }
  // In semaphore mode each read takes exactly one unit off the counter, one per pending message.
  // Non-blocking mode makes a read on a zero counter fail instead of waiting.
  m_eventFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
  if (!m_eventFd) return SysError::withContext(errno, "cannot make the message queue's eventfd");
  m_ownThread = self;
  return {};
}

int FakeMessageQueues::queueFd() const { return m_eventFd.get(); }

ThreadId FakeMessageQueues::queueThreadId() const { return m_ownThread; }

std::optional<ThreadMessage> FakeMessageQueues::take() {
  const std::lock_guard lock(m_lock);
  if (!m_eventFd || m_pending.empty()) return std::nullopt;
  std::uint64_t count = 0;
  (void)!::read(m_eventFd.get(), &count, sizeof count);  // one unit per message
  const ThreadMessage message = m_pending.front();
  m_pending.pop_front();
  return message;
}

void FakeMessageQueues::closeQueue() {
  // Pending messages are dropped with the descriptor, but the record in posted() is kept.
  m_eventFd.reset();
  m_ownThread = 0;
  m_pending.clear();
}

}  // namespace tavelo::platform
