// The real program started as a child process: start-up failures, a normal
// close, and a machine without a display. Each run has its own temporary home,
// configuration and working directory, and an environment made from scratch.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private directory removed at the end of the test.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "tavelo-process-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    fs::create_directories(config());
  }
  ~TempHome() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const fs::path& path() const { return m_path; }
  [[nodiscard]] fs::path config() const { return m_path / "config"; }
  [[nodiscard]] fs::path settingsFile() const { return config() / "Tavelo.ini"; }

 private:
  fs::path m_path;
};

struct Outcome {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string standardError;
};

// The program running in `home` with exactly the given environment.
class Program {
 public:
  Program(const TempHome& home, std::vector<std::string> environment) {
    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = TAVELO_EXECUTABLE;
    char* argv[] = {program.data(), nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(errPipe[1], STDERR_FILENO);
      const int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      if (::chdir(home.path().c_str()) != 0) ::_exit(120);
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(121);
    }
    ::close(errPipe[1]);
    m_errFd = errPipe[0];
    ::fcntl(m_errFd, F_SETFL, O_NONBLOCK);
  }
  ~Program() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_errFd >= 0) ::close(m_errFd);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // True once the program has put its own handler on `signal` (it is then
  // past its first start-up step).
  [[nodiscard]] bool catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) {
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1U;
      }
    }
    return false;
  }

  [[nodiscard]] bool running() {
    drain();
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_reaped = true;
      record(status);
      return false;
    }
    return !m_reaped;
  }

  void send(int signal) const { ::kill(m_pid, signal); }

  // Waits for the end of the program; nullopt when it is still running at the deadline.
  std::optional<Outcome> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_reaped) {
      if (!running()) break;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pollfd readable{m_errFd, POLLIN, 0};
      ::poll(&readable, 1, 20);
    }
    drain();
    return m_outcome;
  }

 private:
  void drain() {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(m_errFd, buffer, sizeof buffer)) > 0) {
      m_outcome.standardError.append(buffer, static_cast<std::size_t>(got));
    }
  }
  void record(int status) {
    m_outcome.exited = WIFEXITED(status);
    m_outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  pid_t m_pid = -1;
  int m_errFd = -1;
  bool m_reaped = false;
  Outcome m_outcome;
};

std::vector<std::string> baseEnvironment(const TempHome& home) {
  return {"PATH=/usr/bin:/bin",
          "LC_ALL=C",
          "HOME=" + home.path().string(),
          "XDG_CONFIG_HOME=" + home.config().string(),
          "XDG_RUNTIME_DIR=" + home.path().string()};
}

std::vector<std::string> offscreenEnvironment(const TempHome& home) {
  std::vector<std::string> environment = baseEnvironment(home);
  environment.emplace_back("QT_QPA_PLATFORM=offscreen");
  return environment;
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long countLines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// --- A stored rate that does not start: no window, the fatal report, status 1.

struct StartUpFailure {
  const char* name;
  const char* storedRate;  // the FFTaux line's value
  const char* report;      // on standard error (offscreen: nobody would see a box)
};

constexpr StartUpFailure kStartUpFailures[] = {
    {"NotANumber", "abc",
     "Application Error: Exception EConvertError in module tavelo.\n'abc' is not a valid floating point value.\n"},
    {"TooLarge", "1E39", "Application Error: Exception EOverflow in module tavelo.\nFloating point overflow.\n"},
    {"EmptyValue", "",
     "Application Error: Exception EConvertError in module tavelo.\n'' is not a valid floating point value.\n"},
};

class StartUpFailureTest : public ::testing::TestWithParam<StartUpFailure> {};

TEST_P(StartUpFailureTest, ShowsTheFatalReportAndExitsWithOne) {
  const TempHome home;
  const std::string settings = std::string("[Param]\nLabelDevise=FRENCH Francs\nFFTaux=") + GetParam().storedRate + "\n";
  writeFile(home.settingsFile(), settings);

  Program sut(home, offscreenEnvironment(home));
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value()) << "the program did not end";
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 1);
  EXPECT_NE(outcome->standardError.find(GetParam().report), std::string::npos) << outcome->standardError;
  EXPECT_EQ(readFile(home.settingsFile()), settings) << "nothing is repaired in the file";
}

INSTANTIATE_TEST_SUITE_P(StoredRates, StartUpFailureTest, ::testing::ValuesIn(kStartUpFailures),
                         [](const ::testing::TestParamInfo<StartUpFailure>& row) { return row.param.name; });

// --- A normal close: the window closes (here on SIGTERM, as a session ending
// closes it), nothing is written, status 0.

TEST(ProgramTest, NormalCloseExitsWithZeroAndWritesNothing) {
  const TempHome home;
  Program sut(home, offscreenEnvironment(home));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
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
  EXPECT_FALSE(fs::exists(home.settingsFile()));
  EXPECT_EQ(outcome->standardError.find("Application Error"), std::string::npos) << outcome->standardError;
}

// --- No display at all: one clear line, status 1, no abort.

struct NoDisplay {
  const char* name;
  const char* display;  // nullptr: DISPLAY is not set
};

constexpr NoDisplay kNoDisplays[] = {
    {"NothingSet", nullptr},
    {"UnreachableX", ":93"},
};

class NoDisplayTest : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(NoDisplayTest, SaysSoInOneLineAndExitsWithOne) {
  const TempHome home;
  std::vector<std::string> environment = baseEnvironment(home);
  if (GetParam().display != nullptr) {
    ASSERT_FALSE(fs::exists(std::string("/tmp/.X11-unix/X") + (GetParam().display + 1))) << "a server runs there";
    environment.push_back(std::string("DISPLAY=") + GetParam().display);
  }

  Program sut(home, environment);
  const std::optional<Outcome> outcome = sut.waitForExit(30s);

  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->exited) << "signal " << outcome->signal;
  EXPECT_EQ(outcome->exitCode, 1);
  EXPECT_EQ(outcome->standardError.rfind("tavelo: no display available: ", 0), 0U) << outcome->standardError;
  EXPECT_EQ(countLines(outcome->standardError), 1) << outcome->standardError;
  EXPECT_FALSE(fs::exists(home.settingsFile()));
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest, ::testing::ValuesIn(kNoDisplays),
                         [](const ::testing::TestParamInfo<NoDisplay>& row) { return row.param.name; });

}  // namespace
