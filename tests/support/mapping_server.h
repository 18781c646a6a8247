#pragma once
// The mapping server KORVANE.EXE as a child of the test, on the session bus
// in force (start a PrivateSessionBus first), killed and reaped at the end.
//
//   PrivateSessionBus bus;
//   MappingServer server(TAVELO_KORVANE_PATH);
//   ASSERT_TRUE(server.answers()) << server.process().standardError();
//   mappingServerPid() == server.process().pid()

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/automation_internal.h"
#include "platform/session_bus.h"
#include "tests/support/child_process.h"

namespace tavelo::testing {

class MappingServer {
 public:
  // Starts the server and waits up to `limit` for its object to be creatable.
  explicit MappingServer(const std::string& korvanePath, std::chrono::milliseconds limit = std::chrono::seconds(10))
      : m_process({korvanePath}) {
    platform::BusAutomation automation;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (automation.createObject("KorvaneHub")) {
        m_answers = true;
        return;
      }
      if (std::chrono::steady_clock::now() > deadline || !m_process.running()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  [[nodiscard]] bool answers() const { return m_answers; }
  ChildProcess& process() { return m_process; }

 private:
  ChildProcess m_process;
  bool m_answers = false;
};

// The process of the mapping server on the session bus in force (started by
// hand or by the bus), or 0 when none owns its name.
inline pid_t mappingServerPid() {
  const platform::Result<platform::SessionBus> bus = platform::openSessionBus(std::chrono::seconds(2));
  if (!bus) return 0;
  platform::SdBusError failure;
  platform::SdBusPtr<sd_bus_message> reply;
  std::uint32_t pid = 0;
  if (sd_bus_call_method(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", failure.get(), reply.out(), "s",
                         platform::automationAddress("KorvaneHub")->busName.c_str()) >= 0) {
    sd_bus_message_read(reply.get(), "u", &pid);
  }
  return static_cast<pid_t>(pid);
}

}  // namespace tavelo::testing
