#pragma once
// The real program started as a child process for tests: a private home,
// configuration and working directory, an environment made from scratch,
// standard error collected, and the child always reaped.
//
//   TempHome home;
//   Program sut(home, offscreenEnvironment(home));
//   std::optional<Outcome> outcome = sut.waitForExit(30s);  // nullopt: still running

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace tavelo::testing
