#include "app/window/display_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tavelo::window {

DisplayAnswer probeXDisplay(std::chrono::milliseconds limit, int cancelFd) {
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return DisplayAnswer::Replied;  // cannot watch: Qt tries
  const int doneWrite = done[1];
  std::thread([doneWrite] {
    // xcb_connect returns once the server has answered the connection setup,
    // or at once when nothing listens.
    xcb_disconnect(xcb_connect(nullptr, nullptr));
    const char byte = 1;
    (void)!::write(doneWrite, &byte, 1);
    ::close(doneWrite);
  }).detach();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pollfd watched[2] = {{done[0], POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(watched, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) return DisplayAnswer::Replied;
    if (ready > 0 && watched[0].revents != 0) {
      ::close(done[0]);
      return DisplayAnswer::Replied;
    }
    // The read end stays open while the thread may still write to it.
    if (ready > 0 && watched[1].revents != 0) return DisplayAnswer::Cancelled;
    if (ready == 0) return DisplayAnswer::Silent;
  }
}

}  // namespace tavelo::window
