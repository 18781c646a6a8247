#pragma once
// The mapping server KORVANE.EXE as a child of the test, on the session bus
// in force (start a PrivateSessionBus first), killed and reaped at the end.
//
//   PrivateSessionBus bus;
//   MappingServer server(TAVELO_KORVANE_PATH);
//   ASSERT_TRUE(server.answers()) << server.process().standardError();

#include <chrono>
#include <string>
#include <thread>

#include "platform/automation.h"
#include "tests/support/child_process.h"

namespace tavelo::testing {

class MappingServer {
 public:
  // Starts the server and waits up to `limit` for its object to be creatable.
  explicit MappingServer(const std::string& korvanePath,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
      : m_process({korvanePath}) {
    platform::BusAutomation automation;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      try {
        m_answers = automation.createObject("KorvaneHub") != nullptr;
        return;
      } catch (const platform::AutomationError&) {
        if (std::chrono::steady_clock::now() > deadline || !m_process.running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  [[nodiscard]] bool answers() const { return m_answers; }
  ChildProcess& process() { return m_process; }

 private:
  ChildProcess m_process;
  bool m_answers = false;
};

}  // namespace tavelo::testing
