// Two real programs linked through the message manager, under a private
// session bus with the real mapping server: the emitter is started first, the
// receiver announces its buffer, the emitter links and posts 1000 items, the
// receiver checks and frees every one. The programs find each other's message
// queues in a directory of the test's own.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/automation.h"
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
    try {
      return automation.createObject("KorvaneHub") != nullptr;
    } catch (const platform::AutomationError&) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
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

}  // namespace
}  // namespace tavelo::messaging
