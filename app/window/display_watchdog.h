#pragma once
// Ends the program when its display does not answer in time: Qt waits for a
// display's first answer without limit while the application object is made.
//
//   DisplayWatchdog watchdog(5s, closePipe, "tavelo: no display available: ...\n");
//   QApplication application(argc, argv);   // connects to the display
//   watchdog.disarm();
//
// While armed, a thread of its own waits beside the connection: when `limit`
// passes, it writes `line` to standard error and ends the process with status
// 1; when `cancelFd` becomes readable first (a close signal), it ends the
// process with status 1 at once. Nothing of the program runs yet that would
// need an orderly end. The watchdog opens no connection of its own, so a
// display that answers costs nothing but the thread.

#include <chrono>
#include <string>
#include <thread>

#include <tavelo/platform/unique_fd.h>

namespace tavelo::window {

class DisplayWatchdog {
 public:
  DisplayWatchdog(std::chrono::milliseconds limit, int cancelFd, std::string line);
  ~DisplayWatchdog();  // disarms
  DisplayWatchdog(const DisplayWatchdog&) = delete;
  DisplayWatchdog& operator=(const DisplayWatchdog&) = delete;

  // The display answered: the thread ends and the process goes on.
  void disarm();

 private:
  // A pipe: a byte written to its end tells the thread to end.
  platform::sys::UniqueFd m_disarmRead;
  platform::sys::UniqueFd m_disarmWrite;
  std::thread m_thread;
};

}  // namespace tavelo::window
