/*
 * Checks ChannelTable both through invokeHub, as a bus call names its method, and through open and
 * find directly. Handles are given from 1 in order of first opening, and reopening a held name
 * keeps its handle and takes the new size. A full table refuses new names but still accepts names
 * it holds.
 */
#include "tools/korvane/channel_table.h"

#include <string>

#include <gtest/gtest.h>

namespace tavelo::korvane {
namespace {

using platform::AutomationValue;

// Wraps the braced arguments in a span, so each check reads like the bus call it stands for.
AutomationValue call(ChannelTable& table, std::string_view method, std::initializer_list<AutomationValue> args) {
  return invokeHub(table, method, std::span(args.begin(), args.size()));
}

TEST(ChannelTable, TheHeaderExamplesHold) {
  ChannelTable sut;
  EXPECT_EQ(call(sut, "OpenChannel", {std::string("U_ERRORVGErrMsg"), 209219}), AutomationValue{1});
  EXPECT_EQ(call(sut, "OpenChannel", {std::string("other"), 100}), AutomationValue{2});
  // The name is already held, so handle 1 comes back and 4096 replaces the size 209219.
  EXPECT_EQ(call(sut, "OpenChannel", {std::string("U_ERRORVGErrMsg"), 4096}), AutomationValue{1});
  EXPECT_EQ(call(sut, "ChannelName", {1}), AutomationValue{std::string("U_ERRORVGErrMsg")});
  EXPECT_EQ(call(sut, "ChannelSize", {1}), AutomationValue{4096});
  try {
    call(sut, "ChannelName", {3});
    ADD_FAILURE() << "no refusal";
  } catch (const HubError& e) {
    EXPECT_EQ(e.name(), kErrorUnknownHandle);
    EXPECT_EQ(std::string(e.what()), "net.tavelo.Automation.Error.UnknownHandle: no channel has handle 3");
  }
}

TEST(ChannelTable, AFullTableStillAnswersTheNamesItHolds) {
  ChannelTable sut;
  for (std::size_t i = 0; i < ChannelTable::kMaxChannels; ++i) {
    // Names n0 onward get handles 1 onward, so n4095 ends up with handle 4096.
    ASSERT_EQ(sut.open("n" + std::to_string(i), 1), static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(sut.open("one more", 1), 0);
  try {
    call(sut, "OpenChannel", {std::string("one more"), 1});
    ADD_FAILURE() << "no refusal";
  } catch (const HubError& e) {
    EXPECT_EQ(e.name(), kErrorTableFull);
  }
  // A name already held is still re-registered, and the last handle fits 16 bits.
  EXPECT_EQ(sut.open("n4095", 8), 4096);
  ASSERT_NE(sut.find(4096), nullptr);
  EXPECT_EQ(sut.find(4096)->size, 8);
  EXPECT_EQ(sut.size(), ChannelTable::kMaxChannels);
}

}  // namespace
}  // namespace tavelo::korvane
