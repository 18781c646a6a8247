#include "app/window/display_watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tavelo::window {

DisplayWatchdog::DisplayWatchdog(std::chrono::milliseconds limit, int cancelFd, std::string line) {
  int disarm[2];
  if (::pipe2(disarm, O_CLOEXEC) != 0) return;  // cannot watch: the connection is waited for as Qt does
  m_disarmRead.reset(disarm[0]);
  m_disarmWrite.reset(disarm[1]);
  m_thread = std::thread([limit, cancelFd, line = std::move(line), disarmed = m_disarmRead.get()] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pollfd watched[2] = {{disarmed, POLLIN, 0}, {cancelFd, POLLIN, 0}};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int ready = ::poll(watched, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::max<long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || watched[0].revents != 0) return;  // disarmed (or cannot wait)
      if (ready > 0) std::_Exit(1);                      // a close signal: the start fails
      // The display has not answered: the main thread is stuck inside Qt.
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      std::_Exit(1);
    }
  });
}

DisplayWatchdog::~DisplayWatchdog() { disarm(); }

void DisplayWatchdog::disarm() {
  if (!m_disarmWrite) return;
  const char byte = 1;
  (void)!::write(m_disarmWrite.get(), &byte, 1);
  if (m_thread.joinable()) m_thread.join();
  m_disarmRead.reset();
  m_disarmWrite.reset();
}

}  // namespace tavelo::window
