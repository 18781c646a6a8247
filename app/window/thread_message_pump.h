#pragma once
// Hands the thread messages that other programs post to this program's window
// thread to the application's message handler, from Qt's event loop.
//
//   ThreadMessagePump pump;            // opens the window thread's queue
//   platform::setApplicationMessageHandler(handler);
//   // a message posted to platform::applicationThreadId() reaches `handler`
//   // on this thread, in order, while the event loop runs.
//
// A queue that cannot be opened leaves the program without thread messages,
// as a program that never links: nothing is shown, nothing fails.

#include <memory>

class QSocketNotifier;

namespace tavelo::window {

class ThreadMessagePump {
 public:
  ThreadMessagePump();
  ~ThreadMessagePump();
  ThreadMessagePump(const ThreadMessagePump&) = delete;
  ThreadMessagePump& operator=(const ThreadMessagePump&) = delete;

  // Whether the queue is open and watched.
  [[nodiscard]] bool active() const { return m_notifier != nullptr; }

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tavelo::window
