// Two real programs linked through the message manager, under a private
// session bus with the real mapping server: the emitter is started first, the
// receiver announces its buffer, the emitter links and posts 1000 items, the
// receiver checks and frees every one. The programs find each other's message
// queues in a directory of the test's own.

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/automation_internal.h"
#include "platform/session_bus.h"
#include "tests/support/child_process.h"
#include "tests/support/private_queue_directory.h"
#include "tests/support/private_session_bus.h"

namespace tavelo::messaging {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateSessionBus;

// Whether the mapping server's object can be created within ten seconds.
bool serverAnswers() {
  platform::BusAutomation automation;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (automation.createObject("KorvaneHub")) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The id of the session bus in force.
std::string busId() {
  const platform::Result<platform::SessionBus> bus = platform::openSessionBus(5s);
  sd_id128_t id{};
  if (!bus || sd_bus_get_bus_id(bus->get(), &id) < 0) return {};
  char text[SD_ID128_STRING_MAX];
  return sd_id128_to_string(id, text);
}

// Makes the next mapping server of the bus in force start its handles at
// `first`: the turn it keeps per bus in the queue directory.
void startHandlesAt(const std::string& runtimeDir, int first) {
  const std::string dir = runtimeDir + "/tavelo";
  ::mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/korvane-" + busId()) << first << "\n";
}

// The number after `word ` in a program's output; -1 when absent.
long numberAfter(const std::string& output, const std::string& word) {
  const std::size_t at = output.find(word + " ");
  if (at == std::string::npos) return -1;
  return std::strtol(output.c_str() + at + word.size() + 1, nullptr, 10);
}

// A peer of its own that registers `count` names of round `round` with the
// mapping server, a window of calls at a time, then leaves the bus. Returns
// how many registrations were refused.
int registerAndLeave(int round, int count) {
  const platform::Result<platform::SessionBus> opened = platform::openSessionBus(5s);
  if (!opened) return count;
  const platform::SessionBus& bus = *opened;
  const auto address = platform::automationAddress("KorvaneHub");
  struct Progress {
    int answered = 0;
    int refused = 0;
  } progress;
  const auto onReply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
    auto& p = *static_cast<Progress*>(userdata);
    ++p.answered;
    if (sd_bus_message_is_method_error(reply, nullptr)) ++p.refused;
    return 0;
  };
  constexpr int kWindow = 64;  // below the bus daemon's limit of replies a peer may await
  int sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (progress.answered < count && std::chrono::steady_clock::now() < deadline) {
    while (sent < count && sent - progress.answered < kWindow) {
      const std::string name =
          "CHURN" + std::to_string(::getpid()) + "-" + std::to_string(round) + "-" + std::to_string(sent);
      if (sd_bus_call_method_async(bus.get(), nullptr, address->busName.c_str(), address->objectPath.c_str(),
                                   address->interfaceName.c_str(), "OpenChannel", onReply, &progress, "si",
                                   name.c_str(), 64) < 0) {
        return count;
      }
      ++sent;
    }
    if (sd_bus_process(bus.get(), nullptr) == 0) sd_bus_wait(bus.get(), 100000);
  }
  return progress.answered == count ? progress.refused : count;
}

// The registrations the mapping server holds now, by ListChannels; -1 when it
// does not answer.
int registrations() {
  const platform::Result<platform::SessionBus> bus = platform::openSessionBus(5s);
  if (!bus) return -1;
  const auto address = platform::automationAddress("KorvaneHub");
  platform::SdBusError failure;
  platform::SdBusPtr<sd_bus_message> reply;
  int count = -1;
  if (sd_bus_call_method(bus->get(), address->busName.c_str(), address->objectPath.c_str(),
                         address->interfaceName.c_str(), "ListChannels", failure.get(), reply.out(), "") >= 0 &&
      sd_bus_message_enter_container(reply.get(), 'a', "(isiu)") > 0) {
    count = 0;
    while (sd_bus_message_skip(reply.get(), "(isiu)") > 0) ++count;
  }
  return count;
}

class MessageLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_bus.running()) << m_bus.failure(); }

  // A mapping name no other run uses.
  static std::string uniqueName() { return "LINK" + std::to_string(::getpid()); }

  testing::PrivateQueueDirectory m_queues;
  PrivateSessionBus m_bus;
};

TEST_F(MessageLink, AThousandItemsArriveOnceEachWholeAndTheBufferEndsEmpty) {
  ChildProcess server({TAVELO_KORVANE_PATH});
  ASSERT_TRUE(serverAnswers()) << server.standardError();

  ChildProcess emitter({TAVELO_LINK_EMITTER_PATH, "1000", "30"});
  ASSERT_EQ(emitter.waitForLine(10s), "ready") << emitter.standardError();
  ChildProcess receiver({TAVELO_LINK_RECEIVER_PATH, "1000", "30", uniqueName()});

  const auto receiverEnd = receiver.waitForExit(40s);
  const auto emitterEnd = emitter.waitForExit(10s);
  ASSERT_TRUE(receiverEnd) << "the receiver did not end: " << receiver.standardOutput();
  ASSERT_TRUE(emitterEnd) << "the emitter did not end: " << emitter.standardOutput();
  const std::string& emitted = emitter.standardOutput();
  const std::string& received = receiver.standardOutput();
  EXPECT_EQ(emitterEnd->exitCode, 0) << emitted << emitter.standardError();
  EXPECT_EQ(receiverEnd->exitCode, 0) << received << receiver.standardError();
  EXPECT_NE(emitted.find("\nlinked "), std::string::npos) << emitted;
  // A post may answer false when the receiver falls behind past the queue's
  // bound on a loaded machine; the emitter then posts that item again.
  EXPECT_NE(emitted.find("posted 1000 refused "), std::string::npos) << emitted;
  EXPECT_NE(emitted.find(" boxes 0\n"), std::string::npos) << emitted;
  EXPECT_NE(received.find("notices 1000 distinct 1000 duplicate 0 bad 0 wrongkind 0 killfail 0 used 0 boxes 0\n"),
            std::string::npos)
      << received;
}

TEST_F(MessageLink, WithoutTheMappingServerNothingIsAnnouncedAndNothingLinks) {
  ChildProcess emitter({TAVELO_LINK_EMITTER_PATH, "10", "2"});
  ASSERT_EQ(emitter.waitForLine(10s), "ready") << emitter.standardError();
  ChildProcess receiver({TAVELO_LINK_RECEIVER_PATH, "10", "2", uniqueName()});

  const auto receiverEnd = receiver.waitForExit(10s);
  const auto emitterEnd = emitter.waitForExit(10s);
  ASSERT_TRUE(receiverEnd && emitterEnd);
  EXPECT_EQ(receiverEnd->exitCode, 3);
  EXPECT_EQ(receiver.standardOutput(), "not announced\n");
  EXPECT_EQ(emitterEnd->exitCode, 4);
  EXPECT_EQ(emitter.standardOutput(), "ready\nnot linked\n");
  EXPECT_EQ(receiver.standardError() + emitter.standardError(), "") << "no box, no message";
}

// Two logins of one user: two session buses sharing one runtime directory, so
// every receiver's announcement reaches the emitters of both. Both servers
// number their handles alike, so the handle receiver A announces is receiver
// B's on bus B. Each emitter links only to the receiver of its own bus, and
// every item posted reaches that receiver.
TEST_F(MessageLink, TwoBusesSharingTheQueuesNeverCrossTheirLinks) {
  const std::string addressA = m_bus.address();
  startHandlesAt(m_queues.path(), 7);
  ChildProcess serverA({TAVELO_KORVANE_PATH});
  ASSERT_TRUE(serverAnswers()) << serverA.standardError();
  PrivateSessionBus busB;  // the bus in force from here on
  ASSERT_TRUE(busB.running()) << busB.failure();
  ASSERT_NE(busId(), "");
  startHandlesAt(m_queues.path(), 7);
  ChildProcess serverB({TAVELO_KORVANE_PATH});
  ASSERT_TRUE(serverAnswers()) << serverB.standardError();
  const std::vector<std::string> onA{"DBUS_SESSION_BUS_ADDRESS=" + addressA};
  const std::vector<std::string> onB{"DBUS_SESSION_BUS_ADDRESS=" + busB.address()};

  // B's receiver registers first and announces to nobody; it announces again
  // after 2 s. A's receiver announces once both emitters listen.
  ChildProcess receiverB({TAVELO_LINK_RECEIVER_PATH, "200", "40", uniqueName() + "B", "2000"}, onB);
  const auto announcedB = receiverB.waitForLine(10s);
  ASSERT_TRUE(announcedB && announcedB->starts_with("announced ")) << receiverB.standardError();
  ChildProcess emitterA({TAVELO_LINK_EMITTER_PATH, "200", "30"}, onA);
  ChildProcess emitterB({TAVELO_LINK_EMITTER_PATH, "200", "30"}, onB);
  ASSERT_EQ(emitterA.waitForLine(10s), "ready") << emitterA.standardError();
  ASSERT_EQ(emitterB.waitForLine(10s), "ready") << emitterB.standardError();
  ChildProcess receiverA({TAVELO_LINK_RECEIVER_PATH, "200", "40", uniqueName() + "A", "2000"}, onA);
  const auto announcedA = receiverA.waitForLine(10s);
  ASSERT_EQ(announcedA, announcedB) << "both buses gave the same handle " << receiverA.standardError();

  for (ChildProcess* receiver : {&receiverA, &receiverB}) {
    const auto end = receiver->waitForExit(45s);
    ASSERT_TRUE(end) << "a receiver did not end: " << receiver->standardOutput();
    EXPECT_EQ(end->exitCode, 0) << "every item once, whole, none of the other bus's: " << receiver->standardOutput();
  }
  for (ChildProcess* emitter : {&emitterA, &emitterB}) {
    const auto end = emitter->waitForExit(10s);
    ASSERT_TRUE(end) << emitter->standardOutput();
    EXPECT_EQ(end->exitCode, 0) << emitter->standardOutput() << emitter->standardError();
    EXPECT_NE(emitter->standardOutput().find("posted 200 refused "), std::string::npos) << emitter->standardOutput();
  }
}

// A mapping server that ends and is started again while receivers hold
// handles of the first one: the second gives out other handles, and an
// emitter that hears the first receiver's announcement maps nothing of the
// second receiver's; it links when that one announces.
TEST_F(MessageLink, ARestartedMappingServerLeadsNoEmitterToAnotherProgramsBuffer) {
  auto server = std::make_unique<ChildProcess>(std::vector<std::string>{TAVELO_KORVANE_PATH});
  ASSERT_TRUE(serverAnswers()) << server->standardError();
  // A announces every 200 ms, from before the restart.
  ChildProcess receiverA({TAVELO_LINK_RECEIVER_PATH, "100", "40", uniqueName() + "A", "200"});
  const auto announcedA = receiverA.waitForLine(10s);
  ASSERT_TRUE(announcedA && announcedA->starts_with("announced ")) << receiverA.standardError();
  server->send(SIGTERM);
  ASSERT_TRUE(server->waitForExit(10s));
  server = std::make_unique<ChildProcess>(std::vector<std::string>{TAVELO_KORVANE_PATH});
  ASSERT_TRUE(serverAnswers()) << server->standardError();

  // B registers with the new server and announces again only after 3 s, so
  // the emitter hears A's stale handle first, many times.
  ChildProcess receiverB({TAVELO_LINK_RECEIVER_PATH, "100", "40", uniqueName() + "B", "3000"});
  const auto announcedB = receiverB.waitForLine(10s);
  ASSERT_TRUE(announcedB && announcedB->starts_with("announced ")) << receiverB.standardError();
  EXPECT_NE(*announcedB, *announcedA) << "a handle of the first instance was given out again";
  ChildProcess emitter({TAVELO_LINK_EMITTER_PATH, "100", "30"});
  ASSERT_EQ(emitter.waitForLine(10s), "ready") << emitter.standardError();

  const auto endB = receiverB.waitForExit(45s);
  ASSERT_TRUE(endB) << receiverB.standardOutput();
  EXPECT_EQ(endB->exitCode, 0) << receiverB.standardOutput();
  const auto endEmitter = emitter.waitForExit(10s);
  ASSERT_TRUE(endEmitter) << emitter.standardOutput();
  EXPECT_EQ(endEmitter->exitCode, 0) << emitter.standardOutput();
  EXPECT_EQ(numberAfter(emitter.standardOutput(), "linked"), numberAfter(*announcedB, "announced"))
      << emitter.standardOutput();
  receiverA.send(SIGTERM);
  ASSERT_TRUE(receiverA.waitForExit(10s));
  EXPECT_EQ(numberAfter(receiverA.standardOutput(), "notices"), 0) << receiverA.standardOutput();
}

// Peers that fill the table and leave, twenty times over (more handles than a
// turn has): each round finds the table empty once the last has left, and
// the next registration is taken at once.
TEST_F(MessageLink, TwentyRoundsOfPeersFillingTheTableAndLeavingNeverFillItForGood) {
  ChildProcess server({TAVELO_KORVANE_PATH});
  ASSERT_TRUE(serverAnswers()) << server.standardError();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(registerAndLeave(round, 4096), 0) << "round " << round << ": " << server.standardError();
    // The server hears of the peer's leaving from the bus daemon, soon after.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (registrations() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(registrations(), 0) << "round " << round;
  }
  platform::BusAutomation automation;
  const auto hub = automation.createObject("KorvaneHub");
  ASSERT_TRUE(hub) << hub.error().text;
  const platform::AutomationValue args[] = {std::string("after the churn"), std::int32_t{64}};
  const platform::AutomationResult opened = (*hub)->invoke("OpenChannel", args);
  EXPECT_TRUE(opened) << opened.error().text;
}

}  // namespace
}  // namespace tavelo::messaging
