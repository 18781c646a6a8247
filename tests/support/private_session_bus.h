#pragma once
// A session bus of the test's own: a dbus-daemon on a temporary config that
// listens in a temporary directory and activates services only from a
// temporary service directory, and from the directories the test names (the
// build tree's activation files, so that the first call to the mapping server
// starts the build tree's KORVANE.EXE). While it lives, DBUS_SESSION_BUS_ADDRESS names
// it in this process (the value before is put back at the end); the daemon is
// killed and the directory removed on every exit path.
//
//   PrivateSessionBus bus;
//   ASSERT_TRUE(bus.running()) << bus.failure();
//   ChildProcess server({KORVANE_PATH});      // inherits the address
//
//   PrivateSessionBus activating({TAVELO_BUILD_SERVICE_DIR});
//   // the first call to net.tavelo.Automation.KorvaneHub starts KORVANE.EXE; the
//   // daemon's end ends it too (it leaves when its bus goes away)

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::testing {

class PrivateSessionBus {
 public:
  // `extraServiceDirs`: further folders of activation files, searched after
  // the bus's own serviceDir().
  explicit PrivateSessionBus(const std::vector<std::string>& extraServiceDirs = {}) {
    try {
      m_tree = std::make_unique<TemporaryDirectory>("tavelo-bus");
    } catch (const std::exception& failure) {
      m_failure = failure.what();
      return;
    }
    m_dir = m_tree->string();
    std::filesystem::create_directory(serviceDir());
    const std::string config = m_dir + "/bus.conf";
    std::string serviceDirs = "  <servicedir>" + serviceDir() + "</servicedir>\n";
    for (const std::string& dir : extraServiceDirs) serviceDirs += "  <servicedir>" + dir + "</servicedir>\n";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:dir="
                          << m_dir << "</listen>\n"
                          << serviceDirs
                          << "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    m_daemon = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--config-file=" + config,
                                                                       "--nofork", "--nopidfile", "--print-address"});
    const std::optional<std::string> address = m_daemon->waitForLine(std::chrono::seconds(10));
    if (!address || address->empty()) {
      m_failure = "dbus-daemon gave no address: " + m_daemon->standardError();
      m_daemon.reset();
      return;
    }
    m_address = *address;
    m_environment = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", m_address);
  }

  ~PrivateSessionBus() {
    stop();
    m_environment.reset();
    m_tree.reset();
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  [[nodiscard]] bool running() const { return m_daemon != nullptr; }
  [[nodiscard]] const std::string& failure() const { return m_failure; }
  [[nodiscard]] const std::string& address() const { return m_address; }
  [[nodiscard]] pid_t daemonPid() const { return m_daemon ? m_daemon->pid() : -1; }
  // Activation files (NAME.service) put here are seen by the daemon.
  [[nodiscard]] std::string serviceDir() const { return m_dir + "/services"; }

  // Ends the daemon (its clients see the bus go away); the address stays set.
  void stop() {
    if (!m_daemon) return;
    m_daemon->send(SIGTERM);
    m_daemon->waitForExit(std::chrono::seconds(5));
    m_daemon.reset();  // kills it if it did not end
  }

 private:
  std::unique_ptr<TemporaryDirectory> m_tree;
  std::string m_dir;
  std::string m_address;
  std::string m_failure;
  std::unique_ptr<ChildProcess> m_daemon;
  std::unique_ptr<ScopedEnvironment> m_environment;
};

}  // namespace tavelo::testing
