#include "lib/messaging/channel_table.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tavelo::messaging {
namespace {

using platform::AutomationValue;

AutomationValue call(ChannelTable& table, std::string_view method, std::initializer_list<AutomationValue> args) {
  return invokeHub(table, method, std::span(args.begin(), args.size()));
}

using Clock = ChannelTable::Clock;
const Clock::time_point kStart{std::chrono::hours(1)};

AutomationValue callAs(ChannelTable& table, const std::string& peer, std::string_view method,
                       std::initializer_list<AutomationValue> args, Clock::time_point now = kStart) {
  return invokeHub(table, method, std::span(args.begin(), args.size()), peer, now);
}

// The D-Bus error name of a call's refusal; empty when it answered.
std::string refusalOf(ChannelTable& table, std::string_view method, std::initializer_list<AutomationValue> args) {
  try {
    call(table, method, args);
  } catch (const HubError& e) {
    EXPECT_EQ(e.errorName(), e.name()) << "the automation error carries the name too";
    return e.name();
  }
  return {};
}

TEST(ChannelTable, TheHeaderExamplesHold) {
  ChannelTable sut;
  EXPECT_EQ(callAs(sut, ":1.7", "OpenChannel", {std::string("U_ERRORVGErrMsg"), 209219}), AutomationValue{1});
  EXPECT_EQ(callAs(sut, ":1.8", "OpenChannel", {std::string("other"), 100}), AutomationValue{2});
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

  EXPECT_EQ(sut.forgetPeer(":1.7", kStart), 1U);
  EXPECT_EQ(refusalOf(sut, "ChannelName", {1}), kErrorUnknownHandle);
  EXPECT_EQ(callAs(sut, ":1.9", "OpenChannel", {std::string("new"), 10}), AutomationValue{3});
  EXPECT_EQ(call(sut, "ChannelName", {2}), AutomationValue{std::string("other")}) << "other peers' names stay";
}

TEST(ChannelTable, ANameGoesOnlyWhenTheLastPeerHoldingItHasLeft) {
  ChannelTable sut;
  const std::int32_t shared = sut.open("shared", 10, ":1.1", kStart);
  EXPECT_EQ(sut.open("shared", 20, ":1.2", kStart), shared);
  EXPECT_EQ(sut.forgetPeer(":1.1", kStart), 0U);
  ASSERT_NE(sut.find(shared), nullptr);
  EXPECT_EQ(sut.find(shared)->size, 20);
  EXPECT_EQ(sut.forgetPeer(":1.2", kStart), 1U);
  EXPECT_EQ(sut.find(shared), nullptr);
  EXPECT_EQ(sut.forgetPeer(":1.2", kStart), 0U) << "a peer leaves once";
  EXPECT_EQ(sut.forgetPeer(":1.99", kStart), 0U) << "a peer that registered nothing";
  EXPECT_EQ(sut.size(), 0U);
}

TEST(ChannelTable, AReleasedHandleRestsAndComesBackOnlyAfterAFullTurn) {
  ChannelTable sut;
  ASSERT_EQ(sut.open("first", 1, ":1.1", kStart), 1);
  sut.forgetPeer(":1.1", kStart);
  // Handles go round 2 .. 65535 before 1 could come again; 1 is still resting
  // within kHandleRest and is passed over.
  for (std::int32_t expected = 2; expected <= ChannelTable::kMaxHandle; ++expected) {
    const std::string peer = ":1." + std::to_string(expected);
    ASSERT_EQ(sut.open("n" + std::to_string(expected), 1, peer, kStart), expected);
    sut.forgetPeer(peer, kStart + std::chrono::seconds(1));
  }
  EXPECT_EQ(sut.open("resting", 1, ":2.1", kStart + std::chrono::seconds(59)), 0)
      << "every handle is resting: the table is full";
  EXPECT_EQ(sut.open("rested", 1, ":2.1", kStart + ChannelTable::kHandleRest), 1);
  EXPECT_EQ(sut.open("next", 1, ":2.1", kStart + ChannelTable::kHandleRest + std::chrono::seconds(1)), 2);
}

TEST(ChannelTable, AFullTableStillAnswersTheNamesItHolds) {
  ChannelTable sut;
  for (std::size_t i = 0; i < ChannelTable::kMaxChannels; ++i) {
    ASSERT_EQ(sut.open("n" + std::to_string(i), 1), static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(sut.open("one more", 1), 0);
  try {
    call(sut, "OpenChannel", {std::string("one more"), 1});
    ADD_FAILURE() << "no refusal";
  } catch (const HubError& e) {
    EXPECT_EQ(e.name(), kErrorTableFull);
    EXPECT_EQ(e.name(), "net.tavelo.Automation.Error.TableFull");
  }
  // A name already held is still re-registered, and the last handle fits 16 bits.
  EXPECT_EQ(sut.open("n4095", 8), 4096);
  ASSERT_NE(sut.find(4096), nullptr);
  EXPECT_EQ(sut.find(4096)->size, 8);
  EXPECT_EQ(sut.size(), ChannelTable::kMaxChannels);
}

}  // namespace
}  // namespace tavelo::messaging
