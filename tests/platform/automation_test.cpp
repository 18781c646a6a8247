/*
 * Tests the automation layer in three parts. The first is the rule that turns a ProgID into a bus
 * name, object path and interface name, or refuses it. The second is FakeAutomation, which
 * installs itself as automation() and must report failures the way the bus does. The third is
 * BusAutomation when no working session bus exists. The bus tests set DBUS_SESSION_BUS_ADDRESS
 * through ScopedEnvironment for each case and time one createObject call through timeToFail.
 */
#include "platform/automation_fake.h"
#include "platform/automation_internal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/private_session_bus.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::platform {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnvironment;

// ---- the ProgID rule ----

struct ProgIdCase {
  const char* progId;
  const char* busName;  // nullptr: refused
  const char* objectPath;
};

class ProgIdRule : public ::testing::TestWithParam<ProgIdCase> {};

// Sized so that the prefix and the ProgID together come to exactly 255 characters, which makes a
// 233-character ProgID. kTooLong adds one more character, so its bus name would be 256 characters
// long, and the table expects it to be refused.
const std::string kLongest(255 - std::strlen("net.tavelo.Automation."), 'x');
const std::string kTooLong = kLongest + "x";

// The first three rows are accepted: each dot in the ProgID stays a dot in the bus name and
// becomes a slash in the path. The rest are refused: an empty string, a leading digit, an element
// that starts with a digit, a hyphen, a space, an empty element, a slash, a byte outside ASCII,
// and too great a length.
const ProgIdCase kProgIds[] = {
    {"KorvaneHub", "net.tavelo.Automation.KorvaneHub", "/net/tavelo/Automation/KorvaneHub"},
    {"Tavelo.Errors", "net.tavelo.Automation.Tavelo.Errors", "/net/tavelo/Automation/Tavelo/Errors"},
    {"_a1.B_2", "net.tavelo.Automation._a1.B_2", "/net/tavelo/Automation/_a1/B_2"},
    {"", nullptr, nullptr},
    {"1Hub", nullptr, nullptr},
    {"Hub.2", nullptr, nullptr},
    {"Korvane-Hub", nullptr, nullptr},
    {"Korvane Hub", nullptr, nullptr},
    {"Hub.", nullptr, nullptr},
    {".Hub", nullptr, nullptr},
    {"a..b", nullptr, nullptr},
    {"Hub/x", nullptr, nullptr},
    {"H\xE9", nullptr, nullptr},
    {kTooLong.c_str(), nullptr, nullptr},
};

TEST_P(ProgIdRule, MapsToABusNameAndPathOrIsRefused) {
  const ProgIdCase& c = GetParam();
  const std::optional<AutomationAddress> address = automationAddress(c.progId);
  // Refusal must match the null bus name exactly, so a refused case returns here before any string
  // is compared.
  ASSERT_EQ(address.has_value(), c.busName != nullptr);
  if (!address) return;
  EXPECT_EQ(address->busName, c.busName);
  EXPECT_EQ(address->objectPath, c.objectPath);
  // The interface name is fixed, whatever the ProgID.
  EXPECT_EQ(address->interfaceName, "net.tavelo.Automation");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgIdRule, ::testing::ValuesIn(kProgIds));

TEST(ProgIdRule, TheLongestBusNameFits) {
  const auto address = automationAddress(kLongest);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->busName.size(), 255U);
}

// ---- the fake ----

TEST(FakeAutomation, CallsTheRegisteredMethodsAndFailsLikeTheBus) {
  FakeAutomation fake;
  // Constructing the fake makes it the implementation in force, so every later call through
  // automation() reaches it.
  EXPECT_EQ(&automation(), &fake);
  // The handler returns its first argument, or the method name when there is none, and throws on
  // "Fail" so the test can check how exceptions are mapped.
  fake.registerObject("Echo", [](std::string_view method, std::span<const AutomationValue> args) -> AutomationValue {
    if (method == "Fail") throw std::logic_error("broken");
    return args.empty() ? AutomationValue{std::string(method)} : args[0];
  });
  const auto echo = automation().createObject("Echo").value();
  const AutomationValue args[] = {std::int32_t{-5}};
  EXPECT_EQ(echo->invoke("Same", args).value(), AutomationValue{std::int32_t{-5}});
  EXPECT_EQ(echo->invoke("Name", {}).value(), AutomationValue{std::string("Name")});
  // Failures as the bus gives them: the errno and the text, never an exception.
  const AutomationResult thrown = echo->invoke("Fail", {});
  // A thrown exception comes back as EIO, with text of the form "method: what()".
  EXPECT_EQ(thrown.error().code, EIO);
  EXPECT_EQ(thrown.error().text, "Fail: broken");
  const AutomationValue withNul[] = {std::string("a\0b", 3)};
  // A string argument holding an embedded NUL is refused with EINVAL.
  EXPECT_EQ(echo->invoke("Same", withNul).error().code, EINVAL);
  // An unregistered name gives EHOSTUNREACH, while a ProgID the rule refuses gives EINVAL.
  EXPECT_EQ(automation().createObject("Nobody").error().code, EHOSTUNREACH);
  EXPECT_EQ(automation().createObject("Not-valid").error().code, EINVAL);

  fake.start();
  fake.stop();
  EXPECT_EQ(fake.starts(), 1);
  EXPECT_EQ(fake.stops(), 1);
  // Stopping invalidates the objects created before it, but the registration survives: a fresh
  // createObject on the next line still works.
  EXPECT_EQ(echo->invoke("Name", {}).error().code, ESHUTDOWN) << "objects die with the support";
  EXPECT_EQ(automation().createObject("Echo").value()->invoke("Name", {}).value(),
            AutomationValue{std::string("Name")});
  fake.unregisterObject("Echo");
  // After unregistering, the name fails as if it had never been registered.
  EXPECT_EQ(automation().createObject("Echo").error().code, EHOSTUNREACH);
}

// ---- the bus layer without a usable bus ----

// Runs createObject and answers how long it took to fail, or nullopt when it
// did not fail.
std::optional<std::chrono::milliseconds> timeToFail(std::chrono::milliseconds bound, std::string& message) {
  // The bound is the longest createObject may wait on a bus that accepts the connection but never
  // answers.
  BusAutomation sut(bound);
  const auto start = std::chrono::steady_clock::now();
  const Result<std::unique_ptr<AutomationObject>> object = sut.createObject("KorvaneHub");
  // Success yields nullopt, which each caller's ASSERT_TRUE turns into a test failure.
  if (object) return std::nullopt;
  message = object.error().text;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(BusAutomationWithoutBus, FailsAtOnceWhenNoBusIsNamedOrReachable) {
  struct Case {
    std::optional<std::string> address;
    const char* says;
  };
  // An unset and an empty address give the same message. For the malformed address, only the words
  // "session bus" are required.
  const Case cases[] = {
      {std::nullopt, "DBUS_SESSION_BUS_ADDRESS is not set"},
      {"", "DBUS_SESSION_BUS_ADDRESS is not set"},
      {"unix:path=/nonexistent/tavelo/bus", "cannot reach the session bus"},
      {"not an address", "session bus"},
  };
  for (const Case& c : cases) {
    const ScopedEnvironment env("DBUS_SESSION_BUS_ADDRESS", c.address);
    std::string message;
    // A long bound: failing fast must not depend on it.
    const auto took = timeToFail(5s, message);
    ASSERT_TRUE(took) << c.address.value_or("(unset)");
    // Failing well under the 5s bound shows these cases never wait for an answer.
    EXPECT_LT(*took, 1s) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

TEST(BusAutomationWithoutBus, ABusThatNeverAnswersFailsWithinTheBound) {
  // A listening socket whose connections are queued by the kernel and never served.
  const tavelo::testing::TemporaryDirectory dir("tavelo-hung");
  const std::string path = dir.string() + "/bus";
  // The socket is bound and listening but never accepts. The client's connect therefore succeeds
  // on the kernel's queue, and its request is never answered.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const ScopedEnvironment env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  std::string message;
  const auto took = timeToFail(300ms, message);
  ::close(listener);
  ASSERT_TRUE(took);
  // The 250ms floor, set below the 300ms bound, allows for timer slack, while the 3s ceiling shows
  // the bound was applied.
  EXPECT_GE(*took, 250ms) << "it gave up before the bound";
  EXPECT_LT(*took, 3s) << message;
  EXPECT_NE(message.find("did not answer"), std::string::npos) << message;
}

}  // namespace
}  // namespace tavelo::platform
