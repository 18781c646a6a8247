// The automation layer on a private session bus: objects created with and
// without their server, the mapping server KORVANE.EXE called through it (and
// the same calls on the fake that stands for it in tests), and a server that
// answers late or oddly.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/messaging/channel_table.h"
#include "lib/messaging/u_msg.h"
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"
#include "platform/session_bus.h"
#include "tests/support/child_process.h"
#include "tests/support/in_process_hub.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateSessionBus;

// The object of `progId` once its server has taken its name, or nullptr.
std::unique_ptr<AutomationObject> waitForObject(Automation& automation, const char* progId) {
  // A server that has just started takes its bus name some time later, and createObject fails
  // until then, so this retries every 20 ms for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    Result<std::unique_ptr<AutomationObject>> object = automation.createObject(progId);
    if (object) return std::move(object).value();
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(20ms);
  }
}

// The text of a failure; "(no failure)" when the call succeeded.
template <typename T>
std::string failureOf(const Result<T>& answer) {
  // error() is read only when the answer failed; a success gives the fixed marker text that tests
  // compare against.
  return answer ? "(no failure)" : answer.error().text;
}

// ---- creating objects ----

class PrivateBus : public ::testing::Test {
 protected:
  // Every test in this fixture needs the private bus; when it is missing, its failure text says
  // why.
  void SetUp() override { ASSERT_TRUE(m_bus.running()) << m_bus.failure(); }
  PrivateSessionBus m_bus;
};

TEST_F(PrivateBus, AnObjectExistsOnlyWhenItsNameHasAnOwnerOrCanBeActivated) {
  BusAutomation sut;
  // With no server and no activation file the name has no owner, which gives EHOSTUNREACH; a
  // ProgID containing a hyphen is refused with EINVAL.
  const Result<std::unique_ptr<AutomationObject>> none = sut.createObject("KorvaneHub");
  EXPECT_NE(failureOf(none).find("has no owner"), std::string::npos);
  EXPECT_EQ(none.error().code, EHOSTUNREACH);
  EXPECT_EQ(sut.createObject("Not-valid").error().code, EINVAL);

  // The activation file's Exec is /bin/false, so the object is created from an activatable name
  // alone, without a server ever running.
  std::ofstream(m_bus.serviceDir() + "/net.tavelo.Automation.Sleeper.service")
      << "[D-BUS Service]\nName=net.tavelo.Automation.Sleeper\nExec=/bin/false\n";
  ASSERT_TRUE(::kill(m_bus.daemonPid(), SIGHUP) == 0);  // reload the service directory
  EXPECT_TRUE(waitForObject(sut, "Sleeper")) << "an activatable name makes an object";

  // The real server is started here; the object appears once it owns its name, and its standard
  // error explains any timeout.
  ChildProcess server({TAVELO_KORVANE_PATH});
  EXPECT_TRUE(waitForObject(sut, "KorvaneHub")) << server.standardError();
}

TEST_F(PrivateBus, StoppingTheSupportEndsItsObjectsAndALaterCreateStartsOver) {
  ChildProcess server({TAVELO_KORVANE_PATH});
  BusAutomation sut;
  sut.start();
  const auto hub = waitForObject(sut, "KorvaneHub");
  ASSERT_TRUE(hub) << server.standardError();
  const AutomationValue args[] = {std::string("name"), std::int32_t{10}};
  const AutomationValue first = hub->invoke("OpenChannel", args).value();
  ASSERT_TRUE(std::holds_alternative<std::int32_t>(first));
  // After stop(), objects made earlier refuse calls with ESHUTDOWN and a text containing
  // "stopped".
  sut.stop();
  const AutomationResult stopped = hub->invoke("OpenChannel", args);
  EXPECT_NE(failureOf(stopped).find("stopped"), std::string::npos);
  EXPECT_EQ(stopped.error().code, ESHUTDOWN);
  // The first connection's registration left with it; handles go in turn, so
  // the name comes back under the next handle, not the first again.
  const auto again = sut.createObject("KorvaneHub");
  // Handles wrap at 65535 back to 1: a first handle of 7 expects 8, and a first handle of 65535
  // expects 1.
  const std::int32_t next = std::get<std::int32_t>(first) == 65535 ? 1 : std::get<std::int32_t>(first) + 1;
  EXPECT_EQ(again.value()->invoke("OpenChannel", args).value(), AutomationValue{next});
}

// ---- the mapping server, on the bus and as the tests' fake ----

struct BusHub {
  // Without a running bus nothing is started and hub stays null, so the fixture's SetUp assertion
  // reports failure().
  BusHub() {
    if (!bus.running()) return;
    server = std::make_unique<ChildProcess>(std::vector<std::string>{TAVELO_KORVANE_PATH});
    hub = waitForObject(automation, "KorvaneHub");
  }
  // Both sources are joined, because either the bus or the server can be the cause of a missing
  // hub.
  std::string failure() { return bus.failure() + (server ? server->standardError() : ""); }
  PrivateSessionBus bus;
  std::unique_ptr<ChildProcess> server;
  BusAutomation automation;
  std::unique_ptr<AutomationObject> hub;
};

struct FakeHub {
  FakeHub() {
    // Every call is routed to answerHub over an in-process ChannelTable, so the contract tests run
    // against it with no bus at all.
    automation.registerObject(std::string(messaging::kChannelHubProgId), [this](std::string_view method, auto args) {
      return tavelo::testing::answerHub(table, method, args);
    });
    hub = automation.createObject(messaging::kChannelHubProgId).value();
  }
  std::string failure() { return {}; }
  FakeAutomation automation;
  messaging::ChannelTable table;
  std::unique_ptr<AutomationObject> hub;
};

// Typed over BusHub and FakeHub, so each contract test runs once against the real server and once
// against the fake, and both must agree.
template <typename T>
class MappingServerContract : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_hub.hub) << m_hub.failure(); }

  // answer keeps the whole result for refusals; call unwraps the value and is used only where
  // success is expected.
  AutomationResult answer(const char* method, std::initializer_list<AutomationValue> args) {
    return m_hub.hub->invoke(method, std::span(args.begin(), args.size()));
  }
  AutomationValue call(const char* method, std::initializer_list<AutomationValue> args) {
    return answer(method, args).value();
  }
  // The handle OpenChannel returns, read as a 32-bit integer.
  std::int32_t open(const std::string& name, std::int32_t size) {
    return std::get<std::int32_t>(call("OpenChannel", {name, size}));
  }

  T m_hub;
};

using Hubs = ::testing::Types<BusHub, FakeHub>;
TYPED_TEST_SUITE(MappingServerContract, Hubs);

TYPED_TEST(MappingServerContract, AHandleGivesBackTheNameAndSizeItWasOpenedWith) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  // The names are a plain one, high bytes, every byte from 1 to 255, and 255 letters, which is the
  // longest name here; a 256-letter name is refused in the refusals test. The sizes reach from 1
  // to the largest 32-bit value.
  const std::string names[] = {"U_ERRORVGErrMsg", "\xE9t\xE9 \x80 \x81\x8D\x8F\x90\x9D", everyByte,
                               std::string(255, 'L')};
  const std::int32_t sizes[] = {209219, 1, 2147483647, 4096};
  std::int32_t handles[4] = {};
  for (int i = 0; i < 4; ++i) {
    handles[i] = this->open(names[i], sizes[i]);
    // Each handle lies in 1..65535 and differs from all earlier handles.
    EXPECT_GE(handles[i], 1);
    EXPECT_LE(handles[i], 65535);
    for (int j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(this->call("ChannelName", {handles[i]}), AutomationValue{names[i]}) << i;
    EXPECT_EQ(this->call("ChannelSize", {handles[i]}), AutomationValue{sizes[i]}) << i;
  }
}

TYPED_TEST(MappingServerContract, ANameOpenedAgainKeepsItsHandleAndTakesTheNewSize) {
  const std::int32_t first = this->open("twice", 100);
  const std::int32_t other = this->open("other", 300);
  // Reopening "twice" with size 200 returns its first handle and replaces the size, while "other"
  // keeps its 300.
  EXPECT_EQ(this->open("twice", 200), first);
  EXPECT_EQ(this->call("ChannelSize", {first}), AutomationValue{std::int32_t{200}});
  EXPECT_EQ(this->call("ChannelSize", {other}), AutomationValue{std::int32_t{300}});
  EXPECT_NE(this->open("Twice", 100), first) << "names differ by letter case";
}

TYPED_TEST(MappingServerContract, RefusalsAreFailuresNamedByTheirCause) {
  const std::int32_t known = this->open("known", 64);
  const std::string unknownHandle(messaging::kErrorUnknownHandle);
  const std::string invalidArgs(messaging::kErrorInvalidArgs);
  const std::string unknownMethod(messaging::kErrorUnknownMethod);
  struct Row {
    const char* method;
    std::initializer_list<AutomationValue> args;
    const std::string& error;
  };
  // Each row pairs a refused call with its error name: handles 0, one past the known handle, -1
  // and known plus 65536; an empty name, a 256-character name, a size of zero or below, arguments
  // in the wrong order, a string where a handle belongs, a missing argument, and a method the
  // server lacks.
  const Row rows[] = {
      {"ChannelName", {std::int32_t{0}}, unknownHandle},
      {"ChannelName", {std::int32_t{known + 1}}, unknownHandle},
      {"ChannelSize", {std::int32_t{-1}}, unknownHandle},
      {"ChannelSize", {std::int32_t{known + 65536}}, unknownHandle},
      {"OpenChannel", {std::string(), std::int32_t{64}}, invalidArgs},
      {"OpenChannel", {std::string(256, 'L'), std::int32_t{64}}, invalidArgs},
      {"OpenChannel", {std::string("x"), std::int32_t{0}}, invalidArgs},
      {"OpenChannel", {std::string("x"), std::int32_t{-64}}, invalidArgs},
      {"OpenChannel", {std::int32_t{64}, std::string("x")}, invalidArgs},
      {"ChannelName", {std::string("known")}, invalidArgs},
      {"ChannelSize", {}, invalidArgs},
      {"CloseChannel", {std::int32_t{known}}, unknownMethod},
  };
  for (const Row& row : rows) {
    const AutomationResult refused = this->answer(row.method, row.args);
    EXPECT_NE(failureOf(refused).find(row.error), std::string::npos) << row.method << ": " << failureOf(refused);
    EXPECT_EQ(refused.errorName(), row.error) << row.method;
    // The errno sd-bus gives the name: its own map for the bus's names, EIO for ours.
    const int code = row.error == invalidArgs ? EINVAL : row.error == unknownMethod ? EBADR : EIO;
    EXPECT_EQ(refused.error().code, code) << row.method;
  }
  // The known channel still reports size 64 after all the refused calls.
  EXPECT_EQ(this->call("ChannelSize", {known}), AutomationValue{std::int32_t{64}}) << "refusals change nothing";
}

// ---- KORVANE.EXE as a process ----

TEST_F(PrivateBus, TheMappingServerRefusesToStartTwice) {
  ChildProcess first({TAVELO_KORVANE_PATH});
  BusAutomation automation;
  ASSERT_TRUE(waitForObject(automation, "KorvaneHub")) << first.standardError();
  // The first instance owns the name, so the second one exits with code 1 and says so on standard
  // error, while the first keeps running.
  ChildProcess second({TAVELO_KORVANE_PATH});
  const auto end = second.waitForExit(10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 1);
  EXPECT_NE(second.standardError().find("owned already"), std::string::npos) << second.standardError();
  EXPECT_TRUE(first.running());
}

TEST_F(PrivateBus, TheMappingServerEndsCleanlyOnSignalsAndWhenTheBusGoesAway) {
  // Both SIGTERM and SIGINT end the server with exit code 0, each on a fresh server.
  for (const int signal : {SIGTERM, SIGINT}) {
    ChildProcess server({TAVELO_KORVANE_PATH});
    BusAutomation automation;
    ASSERT_TRUE(waitForObject(automation, "KorvaneHub")) << server.standardError();
    server.send(signal);
    const auto end = server.waitForExit(10s);
    ASSERT_TRUE(end) << "still running after signal " << signal;
    EXPECT_TRUE(end->exited);
    EXPECT_EQ(end->exitCode, 0) << server.standardError();
  }
  ChildProcess server({TAVELO_KORVANE_PATH});
  BusAutomation automation;
  ASSERT_TRUE(waitForObject(automation, "KorvaneHub")) << server.standardError();
  // Stopping the bus also ends the server with code 0 and a "went away" notice.
  m_bus.stop();
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end) << "still running without its bus";
  EXPECT_EQ(end->exitCode, 0);
  EXPECT_NE(server.standardError().find("went away"), std::string::npos) << server.standardError();
}

TEST_F(PrivateBus, TheMappingServerForgetsTheNamesOfAPeerThatLeavesTheBus) {
  ChildProcess server({TAVELO_KORVANE_PATH});
  BusAutomation stays;
  const auto hub = waitForObject(stays, "KorvaneHub");
  ASSERT_TRUE(hub) << server.standardError();
  const AutomationValue kept[] = {std::string("kept"), std::int32_t{10}};
  const std::int32_t keptHandle = std::get<std::int32_t>(hub->invoke("OpenChannel", kept).value());

  std::int32_t goneHandle = 0;
  {
    // A second connection opens its own name and reopens "kept"; it receives the first
    // connection's handle, so both peers now hold "kept".
    BusAutomation leaves;
    const auto itsHub = leaves.createObject("KorvaneHub").value();
    const AutomationValue gone[] = {std::string("gone"), std::int32_t{20}};
    goneHandle = std::get<std::int32_t>(itsHub->invoke("OpenChannel", gone).value());
    const AutomationValue again[] = {std::string("kept"), std::int32_t{10}};
    EXPECT_EQ(itsHub->invoke("OpenChannel", again).value(), AutomationValue{keptHandle}) << "a name two peers hold";
  }  // its connection closes

  const AutomationValue goneArg[] = {goneHandle};
  std::string failure;
  // The server learns of the departure only after the connection closes, so this polls every 10 ms
  // for up to 10 s until the handle is refused.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((failure = failureOf(hub->invoke("ChannelName", goneArg))) == "(no failure)" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(failure.find(messaging::kErrorUnknownHandle), std::string::npos) << failure;
  const AutomationValue keptArg[] = {keptHandle};
  EXPECT_EQ(hub->invoke("ChannelName", keptArg).value(), AutomationValue{std::string("kept")})
      << "still held by this peer";
  const AutomationValue fresh[] = {std::string("fresh"), std::int32_t{30}};
  EXPECT_NE(hub->invoke("OpenChannel", fresh).value(), AutomationValue{goneHandle}) << "the handle rests";
}

TEST(MappingServerWithoutBus, RefusesToStart) {
  // The variable named here is kept out of the child's environment, so the server finds no session
  // bus and exits with code 1.
  ChildProcess server({TAVELO_KORVANE_PATH}, {"DBUS_SESSION_BUS_ADDRESS"});
  const auto end = server.waitForExit(10s);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exitCode, 1);
  EXPECT_NE(server.standardError().find("no session bus"), std::string::npos) << server.standardError();
}

// ---- KORVANE.EXE started by the bus on demand ----

// The process that owns `busName` now, or 0 when it has no owner.
pid_t ownerOf(const std::string& busName) {
  // Asks the bus daemon for the Unix process ID of the name's owner; a missing bus, a failed call
  // or a name without an owner all leave pid at 0.
  const Result<SessionBus> bus = openSessionBus(2s);
  if (!bus) return 0;
  SdBusError failure;
  SdBusPtr<sd_bus_message> reply;
  std::uint32_t pid = 0;
  if (sd_bus_call_method(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", failure.get(), reply.out(), "s", busName.c_str()) >= 0) {
    sd_bus_message_read(reply.get(), "u", &pid);
  }
  return static_cast<pid_t>(pid);
}

std::string executableOf(pid_t pid) {
  std::error_code error;
  // Follows the /proc/<pid>/exe link; if reading it fails, the error is swallowed and the result
  // is an empty path.
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// Whether `pid` runs (not ended, nor ended and waiting for its new parent to
// reap it).
bool running(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A State line containing 'Z' marks a zombie. A status file that cannot be read, because the
    // process is gone and reaped, gives false.
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  }
  return false;
}

const std::string kHubBusName = "net.tavelo.Automation.KorvaneHub";

TEST(ActivatedMappingServer, TheFirstCallStartsItAndASecondCallerFindsIt) {
  // The build's service directory is given, so the first call can have the bus activate the
  // server.
  PrivateSessionBus bus({TAVELO_BUILD_SERVICE_DIR});
  ASSERT_TRUE(bus.running()) << bus.failure();
  ASSERT_EQ(ownerOf(kHubBusName), 0) << "nothing runs before the first call";

  BusAutomation first;
  // createObject succeeds before any server runs because the name is activatable; the OpenChannel
  // call is what starts it.
  const auto hub = first.createObject("KorvaneHub").value();
  const AutomationValue args[] = {std::string("first caller"), std::int32_t{64}};
  const std::int32_t handle = std::get<std::int32_t>(hub->invoke("OpenChannel", args).value());
  const pid_t server = ownerOf(kHubBusName);
  ASSERT_GT(server, 0);
  // Both paths are canonical, because the /proc link names the resolved executable.
  EXPECT_EQ(executableOf(server), std::filesystem::canonical(TAVELO_KORVANE_PATH).string());

  BusAutomation second;
  const auto found = second.createObject("KorvaneHub").value();
  const AutomationValue handleArg[] = {handle};
  EXPECT_EQ(found->invoke("ChannelName", handleArg).value(), AutomationValue{std::string("first caller")});
  EXPECT_EQ(ownerOf(kHubBusName), server) << "the second caller finds the same server";

  // Activated by the bus, it still ends with it.
  bus.stop();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (running(server) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(server)) << "KORVANE.EXE outlived its bus";
}

TEST(ActivatedMappingServer, AnActivationLongerThanTheBoundCountsAsNoServer) {
  // An activation file whose server takes 1.5 s to start, in a folder of the test's own.
  const tavelo::testing::TemporaryDirectory services("tavelo-services");
  // The shell sleeps 1.5 s and then execs the server in its place.
  std::ofstream(services.string() + "/" + kHubBusName + ".service")
      << "[D-BUS Service]\nName=" << kHubBusName << "\nExec=/bin/sh -c \"sleep 1.5; exec '" << TAVELO_KORVANE_PATH
      << "'\"\n";
  PrivateSessionBus bus({services.string()});
  ASSERT_TRUE(bus.running()) << bus.failure();
  // The 300 ms bound is far below the 1.5 s start, so the first call must fail with ETIMEDOUT in
  // under a second instead of waiting.
  BusAutomation sut(300ms);
  const auto hub = waitForObject(sut, "KorvaneHub");
  ASSERT_TRUE(hub) << failureOf(sut.createObject("KorvaneHub"));
  const AutomationValue args[] = {std::string("late"), std::int32_t{64}};
  const auto start = std::chrono::steady_clock::now();
  const AutomationResult late = hub->invoke("OpenChannel", args);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the call waited for the slow start";
  EXPECT_NE(failureOf(late).find("no answer in time"), std::string::npos) << failureOf(late);
  EXPECT_EQ(late.error().code, ETIMEDOUT);

  // Once it has started, it answers.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Once the name has an owner, the same object answers, so a timed-out call does not spoil it.
  while (ownerOf(kHubBusName) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(std::holds_alternative<std::int32_t>(hub->invoke("OpenChannel", args).value()));
}

// ---- a server that answers late or oddly ----

// Owns the name of ProgID "Odd" from a thread of its own.
class OddServer {
 public:
  // Uses a connection of its own, serves a vtable at the address automationAddress gives for
  // "Odd", and requests that name. On any failure the bus is reset and no thread starts, so
  // serving() is false.
  OddServer() {
    Result<SessionBus> bus = openSessionBus(2s);
    if (!bus) return;
    m_bus = std::move(bus).value();
    const auto address = automationAddress("Odd");
    if (sd_bus_add_object_vtable(m_bus.get(), nullptr, address->objectPath.c_str(), address->interfaceName.c_str(),
                                 kVtable, nullptr) < 0 ||
        sd_bus_request_name(m_bus.get(), address->busName.c_str(), 0) < 0) {
      m_bus.reset();
      return;
    }
    // The eventfd gives the destructor a way to wake the poll in serve() and stop the thread.
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { serve(); });
  }
  ~OddServer() {
    if (m_thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(m_stop, &one, sizeof one);
      m_thread.join();
      ::close(m_stop);
    }
  }
  OddServer(const OddServer&) = delete;
  OddServer& operator=(const OddServer&) = delete;
  [[nodiscard]] bool serving() const { return m_thread.joinable(); }

 private:
  // Each handler gives one kind of odd answer: an empty reply, a boolean, two integers, an error
  // reply, an integer after 800 ms, or its string argument echoed back.
  static int nothing(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }
  static int flag(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 1); }
  static int pair(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "ii", 1, 2); }
  static int fail(sd_bus_message*, void*, sd_bus_error* error) {
    return sd_bus_error_set(error, "net.tavelo.Test.Error.Broken", "broken on purpose");
  }
  static int slow(sd_bus_message* m, void*, sd_bus_error*) {
    std::this_thread::sleep_for(800ms);
    return sd_bus_reply_method_return(m, "i", 1);
  }
  static int echo(sd_bus_message* m, void*, sd_bus_error*) {
    const char* text = nullptr;
    const int r = sd_bus_message_read(m, "s", &text);
    return r < 0 ? r : sd_bus_reply_method_return(m, "s", text);
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Nothing", "", "", nothing, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Flag", "", "b", flag, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Pair", "", "ii", pair, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Fail", "", "", fail, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Slow", "", "i", slow, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Echo", "s", "s", echo, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  // sd_bus_process handles one message per call. A positive result means more may be waiting, so
  // it loops without polling; zero means idle, so it polls the bus and the stop fd for up to 100
  // ms; a negative result ends the thread.
  void serve() {
    for (;;) {
      const int r = sd_bus_process(m_bus.get(), nullptr);
      if (r < 0) return;
      if (r > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(m_bus.get()), static_cast<short>(sd_bus_get_events(m_bus.get())), 0},
                       {m_stop, POLLIN, 0}};
      ::poll(fds, 2, 100);
      if ((fds[1].revents & POLLIN) != 0) return;
    }
  }

  SessionBus m_bus;
  int m_stop = -1;
  std::thread m_thread;
};

TEST_F(PrivateBus, RepliesThatAreNotOneIntegerOrStringAreFailures) {
  OddServer server;
  ASSERT_TRUE(server.serving());
  BusAutomation sut;
  const auto odd = waitForObject(sut, "Odd");
  ASSERT_TRUE(odd);
  // Each row pairs a method with text its failure must contain; "Missing" is not in the vtable,
  // and "Not a name" is not a valid member name.
  const std::pair<const char*, const char*> rows[] = {
      {"Nothing", "no value"},         {"Flag", "type 'b'"},
      {"Pair", "more than one value"}, {"Fail", "net.tavelo.Test.Error.Broken: broken on purpose"},
      {"Missing", "UnknownMethod"},    {"Not a name", "cannot call"},
  };
  for (const auto& [method, says] : rows) {
    const std::string failure = failureOf(odd->invoke(method, {}));
    EXPECT_NE(failure.find(says), std::string::npos) << method << ": " << failure;
  }
  EXPECT_EQ(odd->invoke("Flag", {}).error().code, EBADMSG) << "a reply of another shape";
  const AutomationResult broken = odd->invoke("Fail", {});
  EXPECT_EQ(broken.errorName(), "net.tavelo.Test.Error.Broken") << "an error reply is named";
  EXPECT_EQ(broken.error().code, EIO) << "sd-bus's errno for a name it does not know";
  EXPECT_EQ(failureOf(broken), "Fail: net.tavelo.Test.Error.Broken: broken on purpose");
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  const AutomationValue text[] = {everyByte};
  // All bytes from 1 to 255 come back unchanged from the echo.
  EXPECT_EQ(odd->invoke("Echo", text).value(), text[0]) << "Windows-1252 survives the trip through UTF-8";
  const AutomationValue withNul[] = {std::string("a\0b", 3)};
  // A string with an embedded NUL is refused with EINVAL and a failure that mentions NUL.
  const AutomationResult refused = odd->invoke("Echo", withNul);
  EXPECT_NE(failureOf(refused).find("NUL"), std::string::npos);
  EXPECT_EQ(refused.error().code, EINVAL);
}

TEST_F(PrivateBus, ACallThatIsNotAnsweredInTimeFailsWithinTheBound) {
  OddServer server;
  ASSERT_TRUE(server.serving());
  // With a 300 ms bound and a handler that sleeps 800 ms, the call must fail with ETIMEDOUT after
  // at least 250 ms and before 700 ms.
  BusAutomation sut(300ms);
  const auto odd = waitForObject(sut, "Odd");
  ASSERT_TRUE(odd);
  const auto start = std::chrono::steady_clock::now();
  const AutomationResult slow = odd->invoke("Slow", {});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failureOf(slow), "Slow: no answer in time");
  EXPECT_EQ(slow.error().code, ETIMEDOUT);
  // A timeout has no error reply, so errorName() is empty.
  EXPECT_EQ(slow.errorName(), "") << "no reply, no name";
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 700ms) << "the call waited for the slow answer";
}

}  // namespace
}  // namespace tavelo::platform
