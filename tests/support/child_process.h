#pragma once
// Child programs for tests, every wait bounded.
//
// runChild: one run with exactly the given arguments, environment and working
// directory, its output collected, killed at the time limit.
//   const ChildRun run = runChild({"/bin/echo", "hi"}, {"LC_ALL=C"}, "/tmp", 10s);
//   run.finished && run.exitCode == 0 && run.out == "hi\n"
//
// ChildProcess: a long-running child started with extra environment, killed
// and reaped when the test ends.
//   ChildProcess server({KORVANE_PATH}, {"DBUS_SESSION_BUS_ADDRESS=" + address});
//   server.send(SIGTERM);
//   std::optional<ChildOutcome> end = server.waitForExit(std::chrono::seconds(5));
//   ChildProcess window({TAVELO_EXECUTABLE}, {"PATH=/usr/bin:/bin", "HOME=/tmp/h"},
//                       {.replaceEnvironment = true, .directory = "/tmp/h"});   // nothing inherited
//
// ForkedChild: this test program forked, running a function of the test (to
// crash, to hold a resource, to change what only a process of its own may);
// the function's result is the exit status. Killed and reaped when the test
// ends.
//   ForkedChild child([&] { return sut.releaseCreatedMappings() ? 0 : 1; });
//   std::optional<ChildOutcome> end = child.waitForExit(std::chrono::seconds(10));
//   end && end->exited && end->exitCode == 0

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tavelo::testing {

// How a child ended.
struct ChildOutcome {
  bool exited = false;  // false: ended by a signal
  int exitCode = -1;
  int signal = 0;

  static ChildOutcome fromStatus(int status) {
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  }
  // "exit 3" or "signal 11", for failure messages.
  [[nodiscard]] std::string text() const {
    return exited ? "exit " + std::to_string(exitCode) : "signal " + std::to_string(signal);
  }
};

struct ChildRun {
  bool finished = false;  // false: it did not start, or was killed at the time limit
  int exitCode = -1;      // -1 unless it exited normally
  std::string out;
  std::string err;
};

// `input`: the file standard input reads.
inline ChildRun runChild(std::vector<std::string> argv, std::vector<std::string> environment,
                         const std::string& directory, std::chrono::milliseconds limit,
                         const std::string& input = "/dev/null") {
  ChildRun run;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return run;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (spawned != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else {
        fds[k].fd = -1;
        --open;
      }
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.finished = !killed;
  if (!killed && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

struct ChildOptions {
  bool replaceEnvironment = false;  // the environment given is the whole environment
  std::string directory;            // the working directory; empty: this process's
};

class ChildProcess {
 public:
  using Outcome = ChildOutcome;

  // Runs argv[0] (searched in PATH when it has no '/') with this process's
  // environment plus `extraEnvironment` ("NAME=value" entries win over the
  // inherited ones; "NAME" alone removes it), or with `extraEnvironment` alone
  // when options.replaceEnvironment. A working directory it cannot enter ends
  // it with status 126; a program it cannot run, with 127.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnvironment = {},
                        const ChildOptions& options = {}) {
    std::vector<std::string> environment;
    for (char** entry = environ; !options.replaceEnvironment && *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!overridden(text, extraEnvironment)) environment.push_back(text);
    }
    for (const std::string& entry : extraEnvironment) {
      if (entry.find('=') != std::string::npos) environment.push_back(entry);
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, STDIN_FILENO);
      if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    m_outFd = out[0];
    m_errFd = err[0];
    ::fcntl(m_outFd, F_SETFL, O_NONBLOCK);
    ::fcntl(m_errFd, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (!m_outcome) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_outFd);
    ::close(m_errFd);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }
  void send(int signal) const {
    if (!m_outcome) ::kill(m_pid, signal);
  }

  // Whether the child still runs (reaps it when it has ended).
  bool running() {
    drain();
    if (m_outcome) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
    m_outcome = ChildOutcome::fromStatus(status);
    drain();
    return false;
  }

  // The child's end, or nullopt when it still runs after `limit`.
  std::optional<Outcome> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
      ::poll(fds, 2, 10);
    }
    return m_outcome;
  }

  // The first line of standard output, without its newline, once it is
  // complete; nullopt when none came within `limit` or the child ended first.
  std::optional<std::string> waitForLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const bool alive = running();
      if (const auto end = m_out.find('\n'); end != std::string::npos) return m_out.substr(0, end);
      if (!alive || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pollfd readable{m_outFd, POLLIN, 0};
      ::poll(&readable, 1, 10);
    }
  }

  const std::string& standardOutput() {
    drain();
    return m_out;
  }
  const std::string& standardError() {
    drain();
    return m_err;
  }

 private:
  static bool overridden(const std::string& entry, const std::vector<std::string>& extra) {
    const std::string name = entry.substr(0, entry.find('='));
    for (const std::string& e : extra) {
      if (e.substr(0, e.find('=')) == name) return true;
    }
    return false;
  }

  void drain() {
    readAll(m_outFd, m_out);
    readAll(m_errFd, m_err);
  }
  static void readAll(int fd, std::string& into) {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(got));
  }

  pid_t m_pid = -1;
  int m_outFd = -1;
  int m_errFd = -1;
  std::string m_out;
  std::string m_err;
  std::optional<Outcome> m_outcome;
};

class ForkedChild {
 public:
  // Forks; the child runs `body` and ends with its result (an exception: 125)
  // without running this program's exit handlers or destructors. A fork that
  // fails throws std::runtime_error.
  template <typename Body>
  explicit ForkedChild(Body&& body) {
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
      int code = 125;
      try {
        code = body();
      } catch (...) {
      }
      ::_exit(code);
    }
  }
  ~ForkedChild() {
    if (!m_outcome) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  [[nodiscard]] pid_t pid() const { return m_pid; }

  // The child's end, or nullopt when it still runs after `limit` (it is then
  // killed when the object goes).
  std::optional<ChildOutcome> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_outcome) {
      int status = 0;
      const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
      if (ended == m_pid) {
        m_outcome = ChildOutcome::fromStatus(status);
      } else if (ended < 0 && errno != EINTR) {
        return std::nullopt;
      } else if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      } else {
        ::usleep(2000);
      }
    }
    return m_outcome;
  }

 private:
  pid_t m_pid = -1;
  std::optional<ChildOutcome> m_outcome;
};

}  // namespace tavelo::testing
