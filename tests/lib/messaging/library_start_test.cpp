// The library's real start-up order, observed from a program that runs it
// (library_start_probe), started under several executable names with and
// without the mapping server on a private session bus, and with no bus at
// all: each step does its unit's work in its turn, the mapping server's object
// is asked for at its first need (never during the start-up) by every
// executable but "KORVANE.EXE" exactly, a missing server
// or bus leaves VGChannelHub empty without a word, and nothing is shown,
// listed or logged.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/lib/errors/log_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/mapping_server.h"
#include "tests/support/private_session_bus.h"

namespace tavelo::messaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Bus { None, WithoutServer, WithServer };

struct StartCase {
  const char* name;
  const char* exeName;
  Bus bus;
  bool asked;    // the server's object is asked for
  bool created;  // and VGChannelHub holds it
};

constexpr StartCase kStartCases[] = {
    {"AnyProgramWithTheServer", "tavelo", Bus::WithServer, true, true},
    {"TheServersOwnName", "KORVANE.EXE", Bus::WithServer, false, false},
    {"TheServersNameInLowerCase", "korvane.exe", Bus::WithServer, true, true},
    {"NoMappingServer", "tavelo", Bus::WithoutServer, true, false},
    {"NoSessionBus", "tavelo", Bus::None, true, false},
};

// What the probe prints for a case: the order of the steps and their work.
std::string expectedRun(const StartCase& row) {
  const char hub = row.created ? 'H' : '-';
  std::string out =
      "init CharTables: C-------\n"
      "init SlotTable: CS------\n"
      "init U_BUFFER: CSB-----\n"
      "init U_taskl: CSBT----\n"
      "automation start\n"
      "init Automation: CSBTA---\n";
  // Nothing is asked of the bus until the mapping server is needed.
  out += "init U_msg: CSBTAM--\n";
  out += "init U_Error: CSBTAM-E\n";
  if (row.asked) out += std::string("automation createObject KorvaneHub: ") + (row.created ? "object\n" : "refused\n");
  out += std::string("first need: CSBTAM") + hub + "E\n";
  out += "messenger role=0 linked=0 item=720 kind=2 items=100 name=U_ERROR hook=0 seam=1\n";
  out += "snapshots=0 boxes=0\n";
  out += std::string("fin U_Error: CSBTAM") + hub + "E\n";
  out += "fin U_msg: CSBTAM-E\n";
  out += "automation stop\n";
  out += "fin Automation: CSBT-M-E\n";
  for (const char* unit : {"U_taskl", "U_BUFFER", "SlotTable", "CharTables"}) {
    out += std::string("fin ") + unit + ": CSBT-M-E\n";
  }
  return out;
}

class LibraryStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(LibraryStartTest, EachStepDoesItsWorkInItsTurnAndNothingIsShown) {
  const StartCase& row = GetParam();
  std::optional<tavelo::testing::PrivateSessionBus> bus;
  std::unique_ptr<tavelo::testing::MappingServer> server;
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (row.bus != Bus::None) {
    bus.emplace();
    ASSERT_TRUE(bus->running()) << bus->failure();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
  }
  if (row.bus == Bus::WithServer) {
    server = std::make_unique<tavelo::testing::MappingServer>(TAVELO_KORVANE_PATH);
    ASSERT_TRUE(server->answers()) << server->process().standardError();
  }
  const errors::testing::ScopedTempDir dir;
  const fs::path program = dir.path() / row.exeName;
  fs::copy_file(TAVELO_LIBRARY_START_PROBE_PATH, program);

  const tavelo::testing::ChildRun run = tavelo::testing::runChild({program}, environment, dir.path(), 30s);

  ASSERT_TRUE(run.finished) << run.err;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, expectedRun(row));
  EXPECT_EQ(run.err, "") << "no message";
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().extension(), ".LOG") << "no failure reported";
  }
}

INSTANTIATE_TEST_SUITE_P(Executables, LibraryStartTest, ::testing::ValuesIn(kStartCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tavelo::messaging
