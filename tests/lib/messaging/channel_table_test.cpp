/*
 * Exercises ChannelTable, which hands out handles for names that bus peers register, both directly
 * through open, find and forgetPeer and through invokeHub, which dispatches OpenChannel,
 * ChannelName, ChannelSize and ChannelProcess and refuses with a HubError carrying a D-Bus error
 * name. A name registered again keeps its handle and takes the latest size and registrant, and it
 * goes only when every peer that registered it has left. A departed handle rests until the object
 * predicate reports its object gone or kHandleRest has passed, and new names are refused once
 * kMaxChannels are live or every handle rests.
 */
#include "lib/messaging/channel_table.h"

#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tavelo::messaging {
namespace {

using platform::AutomationValue;

// Uses invokeHub's short form, with no peer or time given.
AutomationValue call(ChannelTable& table, std::string_view method, std::initializer_list<AutomationValue> args) {
  return invokeHub(table, method, std::span(args.begin(), args.size()));
}

using Clock = ChannelTable::Clock;
// A fixed point an hour past the clock's epoch, so every time in these tests is exact.
const Clock::time_point kStart{std::chrono::hours(1)};

// Calls as the bus peer `peer` at `now`; that peer is what forgetPeer later removes.
AutomationValue callAs(ChannelTable& table, const std::string& peer, std::string_view method,
                       std::initializer_list<AutomationValue> args, Clock::time_point now = kStart) {
  return invokeHub(table, method, std::span(args.begin(), args.size()), peer, now);
}

// The D-Bus error name of a call's refusal; empty when it answered.
std::string refusalOf(ChannelTable& table, std::string_view method, std::initializer_list<AutomationValue> args) {
  // Only HubError is caught; any other exception fails the test.
  try {
    call(table, method, args);
  } catch (const HubError& e) {
    return e.name();
  }
  return {};
}

TEST(ChannelTable, TheHeaderExamplesHold) {
  ChannelTable sut;
  EXPECT_EQ(callAs(sut, ":1.7", "OpenChannel", {std::string("U_ERRORVGErrMsg"), 209219}), AutomationValue{1});
  EXPECT_EQ(callAs(sut, ":1.8", "OpenChannel", {std::string("other"), 100}), AutomationValue{2});
  // The same peer reopening the name gets handle 1 again, and its size 209219 is replaced by 4096.
  EXPECT_EQ(callAs(sut, ":1.7", "OpenChannel", {std::string("U_ERRORVGErrMsg"), 4096}), AutomationValue{1});
  EXPECT_EQ(call(sut, "ChannelName", {1}), AutomationValue{std::string("U_ERRORVGErrMsg")});
  EXPECT_EQ(call(sut, "ChannelSize", {1}), AutomationValue{4096});
  try {
    call(sut, "ChannelName", {3});
    ADD_FAILURE() << "no refusal";
  } catch (const HubError& e) {
    EXPECT_EQ(e.name(), kErrorUnknownHandle);
    EXPECT_EQ(std::string(e.what()), "net.tavelo.Automation.Error.UnknownHandle: no channel has handle 3");
  }

  // forgetPeer returns how many names left with the peer. Handle 1 is then unknown, and the next
  // name gets 3 rather than the freed 1.
  EXPECT_EQ(sut.forgetPeer(":1.7", kStart), 1U);
  EXPECT_EQ(refusalOf(sut, "ChannelName", {1}), kErrorUnknownHandle);
  EXPECT_EQ(callAs(sut, ":1.9", "OpenChannel", {std::string("new"), 10}), AutomationValue{3});
  EXPECT_EQ(call(sut, "ChannelName", {2}), AutomationValue{std::string("other")}) << "other peers' names stay";
}

TEST(ChannelTable, ANameGoesOnlyWhenTheLastPeerHoldingItHasLeft) {
  ChannelTable sut;
  const std::int32_t shared = sut.open("shared", 10, ":1.1", kStart);
  // A second peer opening the same name gets the same handle, and the size becomes the 20 it gave.
  EXPECT_EQ(sut.open("shared", 20, ":1.2", kStart), shared);
  // Only one of the two holders has left, so nothing is removed.
  EXPECT_EQ(sut.forgetPeer(":1.1", kStart), 0U);
  ASSERT_NE(sut.find(shared), nullptr);
  EXPECT_EQ(sut.find(shared)->size, 20);
  EXPECT_EQ(sut.forgetPeer(":1.2", kStart), 1U);
  EXPECT_EQ(sut.find(shared), nullptr);
  EXPECT_EQ(sut.forgetPeer(":1.2", kStart), 0U) << "a peer leaves once";
  EXPECT_EQ(sut.forgetPeer(":1.99", kStart), 0U) << "a peer that registered nothing";
  EXPECT_EQ(sut.size(), 0U);
}

// A departed peer's handle waits while its object is still there (a program
// may still map it), and comes back once the object is gone, or after the rest
// for an object nobody removed. Every handle resting: refused, saying so.
TEST(ChannelTable, ADepartedHandleComesBackOnceItsObjectIsGone) {
  // The predicate tells the table whether a name's object still exists; here that is the set
  // `objects`, so erasing a name removes its object.
  std::set<std::string> objects;
  ChannelTable sut(1, [&objects](const std::string& name) { return objects.contains(name); });
  // Fills all 65535 handles one name and one peer at a time, each peer leaving at once, so every
  // handle rests and none is live.
  for (std::int32_t handle = 1; handle <= ChannelTable::kMaxHandle; ++handle) {
    const std::string name = "n" + std::to_string(handle);
    objects.insert(name);
    const std::string peer = ":1." + std::to_string(handle);
    ASSERT_EQ(sut.open(name, 1, peer, kStart), handle);
    ASSERT_EQ(sut.forgetPeer(peer, kStart), 1U);
  }
  EXPECT_EQ(sut.size(), 0U);
  EXPECT_EQ(sut.resting(), static_cast<std::size_t>(ChannelTable::kMaxHandle));
  try {
    // 59 s is before the rest has passed, and every object is still present, so the open is
    // refused.
    callAs(sut, ":2.1", "OpenChannel", {std::string("late"), 1}, kStart + std::chrono::seconds(59));
    ADD_FAILURE() << "no refusal";
  } catch (const HubError& e) {
    EXPECT_EQ(e.name(), kErrorTableFull);
    EXPECT_EQ(e.text(),
              "the channel table is full: 0 live registrations, every other handle waiting for its mapping to be "
              "removed (65535)");
  }

  objects.erase("n777");
  // 777 comes back first because only its object is gone; at kStart + kHandleRest the next handle,
  // 778, is free although its object remains.
  EXPECT_EQ(sut.open("late", 1, ":2.1", kStart + std::chrono::seconds(59)), 777) << "its object is gone";
  EXPECT_EQ(sut.open("later", 1, ":2.1", kStart + ChannelTable::kHandleRest), 778) << "rested long enough";
}

// Peers that register and leave, round after round: the handles of objects
// that are gone come back at once and the table never fills with the departed.
TEST(ChannelTable, TwentyRoundsOfAFullTableByPeersThatLeaveLeaveItEmpty) {
  // The predicate always answers false, so each departed handle is free again at once; each round
  // fills kMaxChannels with fresh peers and lets them all leave.
  ChannelTable sut(1, [](const std::string&) { return false; });
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < ChannelTable::kMaxChannels; ++i) {
      const std::string peer = ":" + std::to_string(round) + "." + std::to_string(i);
      ASSERT_NE(std::get<std::int32_t>(callAs(sut, peer, "OpenChannel", {"r" + std::to_string(i), 64})), 0)
          << round << " " << i;
    }
    for (std::size_t i = 0; i < ChannelTable::kMaxChannels; ++i) {
      sut.forgetPeer(":" + std::to_string(round) + "." + std::to_string(i), kStart);
    }
  }
  EXPECT_EQ(sut.size(), 0U);
  EXPECT_EQ(sut.resting(), 0U);
  EXPECT_NE(std::get<std::int32_t>(callAs(sut, ":9.9", "OpenChannel", {std::string("next"), 64})), 0);
}

// The registrant is the process the bus named for the last registration,
// never a number the caller passes; a stale handle of another instance is
// unknown.
TEST(ChannelTable, ChannelProcessNamesTheLastRegistrantAndATurnStartsWhereItIsTold) {
  // Numbering starts at 40000. The last invokeHub argument is the registrant's process id, which
  // ChannelProcess reports: 4242, then 5151 after another peer registers the same name.
  ChannelTable sut(40000);
  const platform::AutomationValue name[] = {std::string("rx"), 64};
  EXPECT_EQ(invokeHub(sut, "OpenChannel", name, ":1.1", kStart, 4242), AutomationValue{40000});
  EXPECT_EQ(call(sut, "ChannelProcess", {40000}), AutomationValue{4242});
  EXPECT_EQ(invokeHub(sut, "OpenChannel", name, ":1.2", kStart, 5151), AutomationValue{40000});
  EXPECT_EQ(call(sut, "ChannelProcess", {40000}), AutomationValue{5151});
  EXPECT_EQ(refusalOf(sut, "ChannelProcess", {1}), kErrorUnknownHandle);
  // Starts of 0 and 65536 fall outside 1..65535 and are replaced by 1.
  EXPECT_EQ(ChannelTable(0).nextHandle(), 1) << "a start outside 1..65535";
  EXPECT_EQ(ChannelTable(65536).nextHandle(), 1);
}

TEST(ChannelTable, AFullTableStillAnswersTheNamesItHolds) {
  ChannelTable sut;
  for (std::size_t i = 0; i < ChannelTable::kMaxChannels; ++i) {
    // Handles go from 1 to 4096 in order.
    ASSERT_EQ(sut.open("n" + std::to_string(i), 1), static_cast<std::int32_t>(i + 1));
  }
  // open answers 0 for a refused name; through the hub the same refusal is a TableFull HubError.
  EXPECT_EQ(sut.open("one more", 1), 0);
  try {
    call(sut, "OpenChannel", {std::string("one more"), 1});
    ADD_FAILURE() << "no refusal";
  } catch (const HubError& e) {
    EXPECT_EQ(e.name(), kErrorTableFull);
    EXPECT_EQ(e.name(), "net.tavelo.Automation.Error.TableFull");
    EXPECT_EQ(e.text(), "the channel table is full: 4096 live registrations");
  }
  // A name already held is still re-registered, and the last handle fits 16 bits.
  EXPECT_EQ(sut.open("n4095", 8), 4096);
  ASSERT_NE(sut.find(4096), nullptr);
  EXPECT_EQ(sut.find(4096)->size, 8);
  EXPECT_EQ(sut.size(), ChannelTable::kMaxChannels);
}

}  // namespace
}  // namespace tavelo::messaging
