#include "platform/thread_messages_fake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include "platform/thread_messages_internal.h"

namespace tavelo::platform {

FakeMessageQueues::FakeMessageQueues() : m_previous(setMessageQueues(this)) {}

FakeMessageQueues::~FakeMessageQueues() {
  setMessageQueues(m_previous);
  closeQueue();
}

bool FakeMessageQueues::post(ThreadId threadId, const ThreadMessage& message) {
  if (threadId == 0) return false;
  const std::lock_guard lock(m_lock);
  const bool own = m_eventFd && threadId == m_ownThread;
  if (!own && !m_otherQueues.contains(threadId)) return false;
  m_posted.push_back({threadId, message});
  if (own) {
    m_pending.push_back(message);
    const std::uint64_t one = 1;
    (void)!::write(m_eventFd.get(), &one, sizeof one);
  }
  return true;
}

bool FakeMessageQueues::openQueue() {
  const ThreadId self = currentThreadId();
  if (m_eventFd) return m_ownThread == self;
  m_eventFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
  if (!m_eventFd) return false;
  m_ownThread = self;
  return true;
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
  m_eventFd.reset();
  m_ownThread = 0;
  m_pending.clear();
}

}  // namespace tavelo::platform
