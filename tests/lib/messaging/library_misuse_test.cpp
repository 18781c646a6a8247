// The library used the wrong way round answers, never crashes and never
// keeps silent: each case runs library_misuse_probe in a process of its own
// (the library's steps are process-wide), on a private session bus with the
// mapping server, or on a bus address nobody but this test listens on, to see
// whether the program connects at all.

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tavelo/platform/unique_fd.h>
#include "tests/lib/errors/log_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/mapping_server.h"
#include "tests/support/private_session_bus.h"

namespace tavelo::messaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kNotStartedNote =
    "libtavelo: a report for the error server found no error messenger (startLibrary() not called?); "
    "reports go to the log file\n";
constexpr std::string_view kUsedBeforeStart =
    "libtavelo: the error messenger was used before startLibrary(); it stays unlinked\n"
    ": Emetteur non link\xC3\xA9 !\n"  // the item asked for: the scratch block
    ": Emetteur non link\xC3\xA9 !\n"  // its post refused
    "libtavelo: a report for the error server found no error messenger (startLibrary() not called?); "
    "reports go to the log file\n";
// The console's box: caption (no application title here), ": ", the text.
constexpr std::string_view kTooLargeBox =
    ":  Buffer trop grand (plus de 65535 octets) : rien n'est annonc\xC3\xA9 !!! \n";

enum class Bus { WithServer, Listener };

struct MisuseCase {
  const char* name;
  const char* mode;
  Bus bus;
  const char* out;          // standard output, exactly
  std::string_view err;     // standard error, exactly
  std::uintmax_t logBytes;  // the probe's log file (0: none)
};

constexpr MisuseCase kCases[] = {
    // Reports before any start: both in the log, and one note that says why.
    {"ReportWithoutStart", "nostart", Bus::Listener, "reported\n", kNotStartedNote, 2 * 720},
    // The error messenger read and used before any start: unlinked, its
    // scratch block to fill, its post refused, the reports in the log.
    {"MessengerUsedBeforeStart", "readfirst", Bus::Listener, "linked=0 item=720 posted=0\n", kUsedBeforeStart, 2 * 720},
    // A program that only writes its log never touches the session bus.
    {"LogOnlyProgramNeverConnects", "logonly", Bus::Listener, "reported\n", "", 2 * 720},
    // A start after a stop works: the receiver is registered and announced.
    {"StartAfterStop", "restart", Bus::WithServer, "registered=yes\n", "", 0},
    // 2 * 40,000 + 8819 bytes: refused at once, with a word, nothing registered.
    {"OversizedReceiver", "oversized", Bus::WithServer, "registered=no\n", kTooLargeBox, 0},
    // Everything the library opened (queues, peers, the bus) is closed by the stop.
    {"DescriptorsAfterStop", "descriptors", Bus::WithServer, "registered=yes\nleft=0\n", "", 2 * 720},
};

// A listening socket at a bus address: whoever connects is seen, no one is answered.
class Listener {
 public:
  explicit Listener(const fs::path& path) : m_path(path) {
    m_fd = platform::sys::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_listening = m_fd && ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_fd.get(), 8) == 0;
  }
  [[nodiscard]] bool listening() const { return m_listening; }
  [[nodiscard]] std::string address() const { return "unix:path=" + m_path.string(); }
  // True when a connection is waiting, even one its client has closed since.
  [[nodiscard]] bool connected() const {
    const platform::sys::UniqueFd peer(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(peer);
  }

 private:
  fs::path m_path;
  platform::sys::UniqueFd m_fd;
  bool m_listening = false;
};

class LibraryMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(LibraryMisuseTest, IsAnsweredAndCrashesNothing) {
  const MisuseCase& row = GetParam();
  const errors::testing::ScopedTempDir dir;
  std::optional<tavelo::testing::PrivateSessionBus> bus;
  std::unique_ptr<tavelo::testing::MappingServer> server;
  std::optional<Listener> listener;
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (row.bus == Bus::WithServer) {
    bus.emplace();
    ASSERT_TRUE(bus->running()) << bus->failure();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
    server = std::make_unique<tavelo::testing::MappingServer>(TAVELO_KORVANE_PATH);
    ASSERT_TRUE(server->answers()) << server->process().standardError();
  } else {
    listener.emplace(dir.path() / "bus");
    ASSERT_TRUE(listener->listening()) << std::strerror(errno);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + listener->address());
  }
  const fs::path program = dir.path() / "misuse";
  fs::copy_file(TAVELO_LIBRARY_MISUSE_PROBE_PATH, program);

  const tavelo::testing::ChildRun run = tavelo::testing::runChild({program, row.mode}, environment, dir.path(), 30s);

  ASSERT_TRUE(run.finished) << run.err;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, row.out);
  EXPECT_EQ(run.err, row.err);
  const fs::path log = dir.path() / "misuse.LOG";
  EXPECT_EQ(fs::exists(log) ? fs::file_size(log) : 0, row.logBytes);
  if (listener) {
    EXPECT_FALSE(listener->connected()) << "the program connected to the session bus";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryMisuseTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo::messaging
