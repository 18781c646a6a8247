#pragma once
// The channel table answering hub calls in process, as the mapping server
// answers them on the bus: the value, or the refusal as a failure that
// carries its D-Bus name, with the errno sd-bus gives that name (EINVAL for
// InvalidArgs, EBADR for UnknownMethod, EIO for the table's own names) and
// "<name>: <text>" as its text.
//
//   fake.registerObject("KorvaneHub", [&](std::string_view method, auto args) {
//     return answerHub(table, method, args);
//   });

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/messaging/channel_table.h"

namespace tavelo::testing {

inline platform::AutomationResult answerHub(
    messaging::ChannelTable& table, std::string_view method, std::span<const platform::AutomationValue> args,
    const std::string& caller = {},
    messaging::ChannelTable::Clock::time_point now = messaging::ChannelTable::Clock::now(), std::int32_t pid = 0) {
  try {
    return messaging::invokeHub(table, method, args, caller, now, pid);
  } catch (const messaging::HubError& refusal) {
    const int code = refusal.name() == messaging::kErrorInvalidArgs     ? EINVAL
                     : refusal.name() == messaging::kErrorUnknownMethod ? EBADR
                                                                        : EIO;
    return {platform::SysError{code, refusal.what()}, refusal.name()};
  }
}

}  // namespace tavelo::testing
