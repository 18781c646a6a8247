// The real converter started under the offscreen platform with no session
// bus, with a private bus without the mapping server, with the mapping server
// on it, and with a bus that never answers: the same start (its library steps
// done, its settings read, its window up), nothing said, nothing logged, and
// exit status 0 on a normal close.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/window/program_child.h"
#include "tests/support/mapping_server.h"
#include "tests/support/private_session_bus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::Outcome;
using tavelo::testing::Program;
using tavelo::testing::TempHome;

// Written before start and compared byte for byte after exit, so any rewrite of the settings by
// the program fails the test.
constexpr const char* kSettings = "[Param]\nLabelDevise=FRENCH Francs\nFFTaux=6.55957\n";

// A session bus address whose socket takes connections and never answers.
class SilentBus {
 public:
  explicit SilentBus(const fs::path& dir) : m_path(dir / "silent-bus") {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied; the zero-initialized last byte keeps the path
    // terminated.
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    // The socket listens but nothing ever calls accept, so a client's connect completes into the
    // backlog and then never gets a reply.
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0) {
      throw std::runtime_error("no silent bus socket");
    }
  }
  ~SilentBus() { ::close(m_fd); }
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  [[nodiscard]] std::string address() const { return "unix:path=" + m_path.string(); }

 private:
  fs::path m_path;
  int m_fd = -1;
};

// Whether the settings file in `dir` is read (closed after reading) within `limit`.
class SettingsRead {
 public:
  // IN_CLOSE_NOWRITE fires when a file opened without write access is closed. The descriptor is
  // non-blocking, so the read after poll cannot hang.
  explicit SettingsRead(const fs::path& dir) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(m_fd, dir.c_str(), IN_CLOSE_NOWRITE);
  }
  ~SettingsRead() { ::close(m_fd); }
  SettingsRead(const SettingsRead&) = delete;
  SettingsRead& operator=(const SettingsRead&) = delete;

  // Polls in 20 ms slices so both the deadline and the program ending are noticed. It returns
  // false if the program exits before the file is read.
  bool waitFor(Program& program, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
      pollfd readable{m_fd, POLLIN, 0};
      // A timeout or error goes back to re-check the deadline and the program.
      if (::poll(&readable, 1, 20) <= 0) continue;
      alignas(inotify_event) char buffer[4096];
      const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
      // Events are variable length: a header followed by len bytes of name. With a 12-byte name,
      // the next event starts sizeof(inotify_event) + 12 bytes on.
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // len is non-zero only for events about an entry inside the watched directory.
        if (event->len > 0 && std::strcmp(event->name, "Tavelo.ini") == 0) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  }

 private:
  int m_fd;
};

enum class Bus { None, WithoutServer, WithServer, Silent };

struct BusCase {
  const char* name;
  Bus bus;
};

// Each name becomes the test-name suffix through the generator in INSTANTIATE_TEST_SUITE_P.
constexpr BusCase kBusCases[] = {
    {"NoSessionBus", Bus::None},
    {"BusWithoutMappingServer", Bus::WithoutServer},
    {"BusWithMappingServer", Bus::WithServer},
    {"BusThatNeverAnswers", Bus::Silent},
};

class ConverterBusTest : public ::testing::TestWithParam<BusCase> {};

TEST_P(ConverterBusTest, StartsTheSameAndClosesWithZero) {
  const TempHome home;
  tavelo::testing::writeFile(home.settingsFile(), kSettings);
  std::vector<std::string> environment = tavelo::testing::offscreenEnvironment(home);
  std::optional<tavelo::testing::PrivateSessionBus> bus;
  std::unique_ptr<tavelo::testing::MappingServer> server;
  std::optional<SilentBus> silent;
  // Both cases need the private bus. The mapping server is only started after the bus is confirmed
  // running.
  if (GetParam().bus == Bus::WithoutServer || GetParam().bus == Bus::WithServer) {
    bus.emplace();
    ASSERT_TRUE(bus->running()) << bus->failure();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
  }
  if (GetParam().bus == Bus::WithServer) {
    server = std::make_unique<tavelo::testing::MappingServer>(TAVELO_KORVANE_PATH);
    ASSERT_TRUE(server->answers()) << server->process().standardError();
  }
  if (GetParam().bus == Bus::Silent) {
    silent.emplace(home.path());
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + silent->address());
  }
  // The watch is set before the program starts, so its read of the settings cannot be missed.
  SettingsRead settingsRead(home.config());

  Program sut(home, environment);
  // The settings step comes after every library step; then the window.
  ASSERT_TRUE(settingsRead.waitFor(sut, 30s)) << "the start did not reach the settings";
  // Gives the steps after the settings read, such as the window, time to run or fail before
  // checking the program is still up.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(sut.running()) << "the program ended by itself";
  // SIGTERM is the normal close: the program must exit with status 0, not be killed by the signal.
  sut.send(SIGTERM);
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value()) << "the window did not close";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 0);
  EXPECT_EQ(outcome->standardError, "") << "a silent start";
  EXPECT_EQ(tavelo::testing::readFile(home.settingsFile()), kSettings);
  // Any file ending in ".LOG" in the home directory fails the test.
  for (const fs::directory_entry& entry : fs::directory_iterator(home.path())) {
    EXPECT_NE(entry.path().extension(), ".LOG") << "no library failure reported";
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, ConverterBusTest, ::testing::ValuesIn(kBusCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
