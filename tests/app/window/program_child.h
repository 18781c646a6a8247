#pragma once
// The real program started as a child process for tests: a private home,
// configuration and working directory, an environment made from scratch,
// standard error collected, and the child always reaped.
//
//   TempHome home;
//   Program sut(home, offscreenEnvironment(home));
//   std::optional<Outcome> outcome = sut.waitForExit(30s);  // nullopt: still running

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::testing {

namespace fs = std::filesystem;

// A private directory removed at the end of the test.
class TempHome {
 public:
  TempHome() { fs::create_directories(config()); }

  [[nodiscard]] const fs::path& path() const { return m_tree.path(); }
  [[nodiscard]] fs::path config() const { return path() / "config"; }
  [[nodiscard]] fs::path settingsFile() const { return config() / "Tavelo.ini"; }

 private:
  TemporaryDirectory m_tree{"tavelo-process"};
};

struct Outcome {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string standardError;
};

// The program running in `home` with exactly the given environment, its
// standard error collected; killed and reaped when the test ends.
class Program {
 public:
  Program(const TempHome& home, std::vector<std::string> environment)
      : m_child({TAVELO_EXECUTABLE}, std::move(environment),
                {.replaceEnvironment = true, .directory = home.path().string()}) {}

  // True once the program has put its own handler on `signal` (it is then
  // past its first start-up step).
  [[nodiscard]] bool catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(m_child.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) == 0) {
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1U;
      }
    }
    return false;
  }

  [[nodiscard]] bool running() { return m_child.running(); }

  void send(int signal) const { m_child.send(signal); }

  // Waits for the end of the program; nullopt when it is still running at the deadline.
  std::optional<Outcome> waitForExit(std::chrono::milliseconds limit) {
    const std::optional<ChildOutcome> end = m_child.waitForExit(limit);
    if (!end) return std::nullopt;
    return Outcome{end->exited, end->exitCode, end->signal, m_child.standardError()};
  }

 private:
  ChildProcess m_child;
};

std::vector<std::string> baseEnvironment(const TempHome& home) {
  return {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + home.config().string(),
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

}  // namespace tavelo::testing
