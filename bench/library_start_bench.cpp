// The library's start-up steps (character tables to the error messenger),
// timed inside a fresh process each time, since each step runs once per
// process: with no session bus, with a private bus without the mapping
// server, and with the mapping server on it. The reference is the first:
// the steps with no bus step at all. Goal: with the mapping server running,
// at most 20 ms.
//
// The timed processes are this program started again with "--steps", which
// writes the nanoseconds its steps took to standard output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tavelo/messaging/library_units.h>
#include "tests/support/mapping_server.h"
#include "tests/support/private_session_bus.h"

extern char** environ;

namespace {

using namespace tavelo;

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// --steps: runs the steps and prints how long they took.
int stepsMain() {
  const std::int64_t begin = monotonicNs();
  lib::startLibrary();
  const std::int64_t end = monotonicNs();
  std::printf("%lld\n", static_cast<long long>(end - begin));
  lib::stopLibrary();
  return 0;
}

// One run of the steps in a child with `environment`; nullopt when it failed.
std::optional<double> stepsSeconds(const std::vector<std::string>& environment) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string self = "/proc/self/exe";
  std::string flag = "--steps";
  char* argv[] = {self.data(), flag.data(), nullptr};
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char text[64] = {};
  const ssize_t got = spawned == 0 ? ::read(out[0], text, sizeof text - 1) : -1;
  ::close(out[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::strtod(text, nullptr) / 1e9;
}

// The bus of each mode, made once for the run.
struct Buses {
  std::unique_ptr<testing::PrivateSessionBus> withoutServer;
  std::string withoutServerAddress;
  std::unique_ptr<testing::PrivateSessionBus> withServer;
  std::unique_ptr<testing::MappingServer> server;
};
Buses* g_buses = nullptr;

enum Mode { kNoBus, kBusWithoutServer, kBusWithServer };

void BM_LibraryStartSteps(benchmark::State& state) {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (state.range(0) == kBusWithoutServer) {
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + g_buses->withoutServerAddress);
  } else if (state.range(0) == kBusWithServer) {
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + g_buses->withServer->address());
  }
  for (auto _ : state) {
    const std::optional<double> seconds = stepsSeconds(environment);
    if (!seconds) {
      state.SkipWithError("the steps did not run");
      break;
    }
    state.SetIterationTime(*seconds);
  }
}

BENCHMARK(BM_LibraryStartSteps)
    ->ArgName("mode")
    ->Arg(kNoBus)
    ->Arg(kBusWithoutServer)
    ->Arg(kBusWithServer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--steps") == 0) return stepsMain();

  Buses buses;
  buses.withoutServer = std::make_unique<testing::PrivateSessionBus>();
  buses.withoutServerAddress = buses.withoutServer->address();
  // The second bus is the one in force from here on: the server joins it.
  buses.withServer = std::make_unique<testing::PrivateSessionBus>();
  buses.server = std::make_unique<testing::MappingServer>(TAVELO_KORVANE_PATH);
  if (!buses.withoutServer->running() || !buses.withServer->running() || !buses.server->answers()) {
    std::fprintf(stderr, "no private session buses or no mapping server\n");
    return 1;
  }
  g_buses = &buses;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
