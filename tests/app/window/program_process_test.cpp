// The real program started as a child process: start-up failures, a normal
// close, and a machine without a display or with one that never answers. Each run has its own temporary home,
// configuration and working directory, and an environment made from scratch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/window/program_child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::baseEnvironment;
using tavelo::testing::offscreenEnvironment;
using tavelo::testing::Outcome;
using tavelo::testing::Program;
using tavelo::testing::readFile;
using tavelo::testing::TempHome;
using tavelo::testing::writeFile;

// Counts newline characters, so "tavelo: no display available: x\n" gives 1, and text without a
// final newline counts one less than its visible lines.
long countLines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// --- A stored rate that does not start: no window, the fatal report, status 1.

struct StartUpFailure {
  const char* name;
  const char* storedRate;  // the FFTaux line's value
  const char* report;      // on standard error (offscreen: nobody would see a box)
};

// Each row becomes one test instance; the empty value writes "FFTaux=" with nothing after the
// equals sign.
constexpr StartUpFailure kStartUpFailures[] = {
    {"NotANumber", "abc",
     "Application Error: Exception EConvertError in module tavelo.\n'abc' is not a valid floating point value.\n"},
    {"TooLarge", "1E39", "Application Error: Exception EOverflow in module tavelo.\nFloating point overflow.\n"},
    {"EmptyValue", "",
     "Application Error: Exception EConvertError in module tavelo.\n'' is not a valid floating point value.\n"},
};

class StartUpFailureTest : public ::testing::TestWithParam<StartUpFailure> {};

// Only the FFTaux value differs between runs; the same text is compared byte for byte afterwards,
// so any rewrite of the file by the program fails the test.
TEST_P(StartUpFailureTest, ShowsTheFatalReportAndExitsWithOne) {
  const TempHome home;
  // For the row "abc" this gives "[Param]\nLabelDevise=FRENCH Francs\nFFTaux=abc\n".
  const std::string settings =
      std::string("[Param]\nLabelDevise=FRENCH Francs\nFFTaux=") + GetParam().storedRate + "\n";
  writeFile(home.settingsFile(), settings);

  Program sut(home, offscreenEnvironment(home));
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 1);
  // A substring search rather than equality, so other output before or after the report does not
  // fail the test.
  EXPECT_NE(outcome->standardError.find(GetParam().report), std::string::npos) << outcome->standardError;
  EXPECT_EQ(readFile(home.settingsFile()), settings) << "nothing is repaired in the file";
}

// The lambda names each instance after its row, as in
// StoredRates/StartUpFailureTest.ShowsTheFatalReportAndExitsWithOne/TooLarge; gtest requires such
// names to be letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StoredRates, StartUpFailureTest, ::testing::ValuesIn(kStartUpFailures),
                         [](const ::testing::TestParamInfo<StartUpFailure>& row) { return row.param.name; });

// --- A normal close: the window closes (here on SIGTERM, as a session ending
// closes it), nothing is written, status 0.

TEST(ProgramTest, NormalCloseExitsWithZeroAndWritesNothing) {
  const TempHome home;
  Program sut(home, offscreenEnvironment(home));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls every 10 ms until the child has its own SIGTERM handler, has ended, or 30 s have passed;
  // a SIGTERM sent before the handler exists takes the default action and kills the child, so
  // outcome->exited would be false.
  while (!sut.catches(SIGTERM) && sut.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);  // the window is up and the loop runs
  ASSERT_TRUE(sut.running()) << "the program ended by itself";

  sut.send(SIGTERM);
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value()) << "the window did not close";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 0) << outcome->standardError;
  // The temporary home starts without a settings file, so its absence means the close wrote none.
  EXPECT_FALSE(fs::exists(home.settingsFile()));
  EXPECT_EQ(outcome->standardError.find("Application Error"), std::string::npos) << outcome->standardError;
}

// --- No display at all: one clear line, status 1, no abort, no hang.

// A local X display that takes connections and never answers them: an
// abstract socket where X clients look first for display :N.
class SilentXServer {
 public:
  // Tries display numbers 600 to 999, skips those with a socket file under /tmp/.X11-unix, and
  // keeps the first whose abstract name can be bound and listened on; a failed bind closes the
  // descriptor and moves to the next number.
  SilentXServer() {
    for (int number = 600; number < 1000 && m_fd < 0; ++number) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      if (fs::exists(path)) continue;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address was zero-initialised, so sun_path[0] stays 0 and the name starts at index 1
      // without a terminator; the length counts that zero plus the path bytes, e.g.
      // "/tmp/.X11-unix/X600" gives offsetof(sun_path) + 20.
      std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] = 0: abstract
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      // Connections are queued by the kernel and never accepted, so a client's connect succeeds
      // and then waits for an answer that never comes.
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0) {
        m_fd = fd;
        m_display = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
    if (m_fd < 0) throw std::runtime_error("no free display number for a silent server");
  }
  // Closing the socket frees the name; copying is deleted so the descriptor is closed exactly
  // once.
  ~SilentXServer() { ::close(m_fd); }
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;

  [[nodiscard]] const std::string& display() const { return m_display; }

 private:
  int m_fd = -1;
  std::string m_display;
};

// None leaves DISPLAY unset, Unreachable points at :93 where nothing listens, Silent points at a
// SilentXServer.
enum class Display { None, Unreachable, Silent };

struct NoDisplay {
  const char* name;
  Display display;
  const char* platform;  // QT_QPA_PLATFORM; nullptr: not set
};

constexpr NoDisplay kNoDisplays[] = {
    {"NothingSet", Display::None, nullptr},
    {"UnreachableX", Display::Unreachable, nullptr},
    {"SilentX", Display::Silent, nullptr},
    {"FrameBufferMissing", Display::None, "linuxfb:fb=/nonexistent/fb0"},
};

class NoDisplayTest : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(NoDisplayTest, SaysSoInOneLineAndExitsWithOne) {
  const TempHome home;
  std::vector<std::string> environment = baseEnvironment(home);
  std::optional<SilentXServer> silent;
  if (GetParam().display == Display::Unreachable) {
    // Only the socket file for :93 is checked; the run stops if one exists.
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X93")) << "a server runs there";
    environment.emplace_back("DISPLAY=:93");
  } else if (GetParam().display == Display::Silent) {
    // Held in an optional declared outside the branch so the server lives until the test ends,
    // after the child is gone.
    silent.emplace();
    environment.push_back("DISPLAY=" + silent->display());
  }
  // The base environment has no QT_QPA_PLATFORM, so the rows without a platform leave Qt's choice
  // to DISPLAY.
  if (GetParam().platform != nullptr) environment.push_back(std::string("QT_QPA_PLATFORM=") + GetParam().platform);

  Program sut(home, environment);
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 1);
  // rfind with position 0 tests only for the prefix; together with the line count, all of standard
  // error is that one line.
  EXPECT_EQ(outcome->standardError.rfind("tavelo: no display available: ", 0), 0U) << outcome->standardError;
  EXPECT_EQ(countLines(outcome->standardError), 1) << outcome->standardError;
  EXPECT_FALSE(fs::exists(home.settingsFile()));
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest, ::testing::ValuesIn(kNoDisplays),
                         [](const ::testing::TestParamInfo<NoDisplay>& row) { return row.param.name; });

TEST(ProgramTest, ASignalEndsTheWaitForASilentDisplayAsAFailedStart) {
  const TempHome home;
  // Declared before the program, so it is destroyed after the child has been killed and reaped.
  const SilentXServer silent;
  std::vector<std::string> environment = baseEnvironment(home);
  environment.push_back("DISPLAY=" + silent.display());
  Program sut(home, environment);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Unlike the normal close, there is no extra wait here: the signal is meant to arrive while the
  // program is still blocked on the silent display.
  while (!sut.catches(SIGTERM) && sut.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }

  sut.send(SIGTERM);
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 1);
  EXPECT_EQ(outcome->standardError, "") << "ended by the wait's limit, not by the signal";
}

}  // namespace
