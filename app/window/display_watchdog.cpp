#include "app/window/display_watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tavelo::window {

DisplayWatchdog::DisplayWatchdog(std::chrono::milliseconds limit, int cancelFd, std::string line) {
  if (::pipe2(m_disarm, O_CLOEXEC) != 0) {
    m_disarm[0] = m_disarm[1] = -1;  // cannot watch: the connection is waited for as Qt does
    return;
  }
  m_thread = std::thread([limit, cancelFd, line = std::move(line), disarmed = m_disarm[0]] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pollfd watched[2] = {{disarmed, POLLIN, 0}, {cancelFd, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(watched, cancelFd >= 0 ? 2 : 1,
                               static_cast<int>(std::max<long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || watched[0].revents != 0) return;  // disarmed (or cannot wait)
      if (ready > 0) std::_Exit(1);                       // a close signal: the start fails
      // The display has not answered: the main thread is stuck inside Qt.
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      std::_Exit(1);
    }
  });
}

DisplayWatchdog::~DisplayWatchdog() { disarm(); }

void DisplayWatchdog::disarm() {
  if (m_disarm[1] < 0) return;
  const char byte = 1;
  (void)!::write(m_disarm[1], &byte, 1);
  if (m_thread.joinable()) m_thread.join();
  ::close(m_disarm[0]);
  ::close(m_disarm[1]);
  m_disarm[0] = m_disarm[1] = -1;
}

}  // namespace tavelo::window
