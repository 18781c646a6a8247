#pragma once
// The mapping server's own error names, answered in place of a result: a
// receiver compares TCGestMsg::serverRefusal() with them to say why it could
// not register. Other refusals carry the bus's names
// (org.freedesktop.DBus.Error.*).
//
//   ChannelName(3) on a handle never given out -> kErrorUnknownHandle
//   OpenChannel("U_ERRORx", 64979) on a full table -> kErrorTableFull

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <string_view>

namespace tavelo::messaging {

inline constexpr std::string_view kErrorUnknownHandle = "net.tavelo.Automation.Error.UnknownHandle";
inline constexpr std::string_view kErrorTableFull = "net.tavelo.Automation.Error.TableFull";

}  // namespace tavelo::messaging
