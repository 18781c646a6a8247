#include "app/window/thread_message_pump.h"

#include <QSocketNotifier>

#include "platform/thread_messages_internal.h"

namespace tavelo::window {

ThreadMessagePump::ThreadMessagePump() {
  if (!platform::openApplicationQueue()) return;
  const int fd = platform::applicationQueueFd();
  if (fd < 0) return;
  m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
    try {
      platform::dispatchPendingMessages();  // catches what a handler throws
    } catch (...) {
      // Nothing may cross Qt's event loop; the messages already taken are lost.
    }
  });
}

ThreadMessagePump::~ThreadMessagePump() = default;

}  // namespace tavelo::window
