#pragma once
// The own queue as the socket queues hold a burst of messages read with one
// system call: handed out one by one, each shown as read ahead while later
// ones of the burst wait. Installed while it lives; no descriptor, no system
// call. For the error server's tests and benchmark.
//
//   BurstQueue burst;
//   burst.post(self, notice1); burst.post(self, notice2);
//   platform::dispatchPendingMessages();  // notice1 with holdsTakenAhead(), then notice2 without

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "platform/thread_messages_internal.h"

namespace tavelo::errserver {

class BurstQueue final : public platform::MessageQueues {
 public:
  BurstQueue() : m_self(platform::currentThreadId()), m_previous(platform::setMessageQueues(this)) {}
  ~BurstQueue() override { platform::setMessageQueues(m_previous); }
  BurstQueue(const BurstQueue&) = delete;
  BurstQueue& operator=(const BurstQueue&) = delete;

  // Posts to the own queue join the burst (refused when it is full); posts
  // to other threads are kept in elsewhere().
  platform::Result<void> post(platform::ThreadId threadId, const platform::ThreadMessage& message) override {
    if (threadId != m_self) {
      m_elsewhere.emplace_back(threadId, message);
      return {};
    }
    if (m_end == m_burst.size()) return platform::SysError::fromErrno(EAGAIN);
    m_burst[m_end++] = message;
    return {};
  }
  platform::Result<void> openQueue() override { return {}; }
  [[nodiscard]] int queueFd() const override { return -1; }
  [[nodiscard]] platform::ThreadId queueThreadId() const override { return m_self; }
  std::optional<platform::ThreadMessage> take() override {
    if (m_next == m_end) {
      m_next = m_end = 0;
      return std::nullopt;
    }
    return m_burst[m_next++];
  }
  [[nodiscard]] bool holdsTakenAhead() const override { return m_next != m_end; }
  void closeQueue() override { m_next = m_end = 0; }

  [[nodiscard]] const std::vector<std::pair<platform::ThreadId, platform::ThreadMessage>>& elsewhere() const {
    return m_elsewhere;
  }

 private:
  platform::ThreadId m_self;  // the thread that made it, asked once
  platform::MessageQueues* m_previous;
  std::array<platform::ThreadMessage, 128> m_burst{};
  std::size_t m_next = 0;
  std::size_t m_end = 0;
  std::vector<std::pair<platform::ThreadId, platform::ThreadMessage>> m_elsewhere;
};

}  // namespace tavelo::errserver
