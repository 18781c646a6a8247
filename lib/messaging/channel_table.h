#pragma once
// The mapping server's table: which mapping name and size each handle stands for.
// KORVANE.EXE serves it on the bus; the tests' in-process hub serves the same
// table. Internal: not part of libtavelo's interface (tavelo::channel_table).
//
// OpenChannel(name, size) registers a mapping and answers its handle;
// ChannelName(handle) and ChannelSize(handle) give back the name and size.
// The table holds at most kMaxChannels names. Handles are given in turn from
// 1 up to kMaxHandle, then from 1 again, passing over the handles in use and
// those released less than kHandleRest ago, so every handle fits in 16 bits.
// A name registered again keeps its handle and takes the new size, so a
// receiver that re-creates its mapping after a restart is found under the same
// handle.
//
// Each registration belongs to the bus peers that made it (their unique
// names, ":1.42"). When a peer leaves the bus, forgetPeer drops it from its
// names; a name no peer holds any more is removed and its handle rests: an
// announcement of the departed receiver that arrives late finds no channel,
// never another receiver's mapping under a handle given out again. A
// registration made without a peer (the empty name) stays until the server
// ends.
//
//   OpenChannel("U_ERRORVGErrMsg", 209219) by ":1.7" -> 1
//   OpenChannel("other", 100) by ":1.8"              -> 2
//   OpenChannel("U_ERRORVGErrMsg", 4096) by ":1.7"   -> 1 (its size is now 4096)
//   ChannelName(1) -> "U_ERRORVGErrMsg";  ChannelSize(1) -> 4096
//   ChannelName(3) -> error net.tavelo.Automation.Error.UnknownHandle
//   ":1.7" leaves the bus -> ChannelName(1): UnknownHandle; the next
//                            OpenChannel gets 3, and 1 again at the earliest
//                            after kHandleRest and a full turn
//   a full table          -> error net.tavelo.Automation.Error.TableFull
//
// Names are Windows-1252 texts of 1 to 255 bytes; sizes are above 0.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/messaging/channel_errors.h"
#include "platform/automation.h"

namespace tavelo::messaging {

// The bus's error names of the other refusals (the table's own are in
// channel_errors.h).
inline constexpr std::string_view kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

// A refusal of the hub: an automation error that also carries its D-Bus name.
class HubError : public platform::AutomationError {
 public:
  HubError(std::string_view name, const std::string& text)
      : platform::AutomationError(std::string(name) + ": " + text, std::string(name)), m_name(name), m_text(text) {}
  [[nodiscard]] const std::string& name() const { return m_name; }
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  std::string m_name;
  std::string m_text;
};

struct Channel {
  std::string name;  // Windows-1252
  std::int32_t size = 0;
  std::vector<std::string> peers;  // the bus peers that registered it
  // The process of the peer that registered it last, as the bus daemon
  // vouches for it (never a number the caller sent); 0 when unknown.
  std::int32_t registrantPid = 0;
};

class ChannelTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxChannels = 4096;
  static constexpr std::size_t kMaxNameBytes = 255;
  static constexpr std::int32_t kMaxHandle = 65535;
  // Longer than an announcement can reasonably wait in a queue before it is read.
  static constexpr std::chrono::seconds kHandleRest{60};
  static_assert(kMaxChannels <= kMaxHandle, "a handle travels in 16 bits");

  // The handle of `name` with `size` recorded and `peer` among its holders;
  // 0 when the table is full. The name and size must be valid (see above).
  std::int32_t open(const std::string& name, std::int32_t size, const std::string& peer = {},
                    Clock::time_point now = Clock::now());
  // `peer` has left the bus: its names that no other peer holds are removed.
  // Returns how many were removed.
  std::size_t forgetPeer(const std::string& peer, Clock::time_point now = Clock::now());
  // The channel of a handle, or nullptr.
  [[nodiscard]] const Channel* find(std::int32_t handle) const;
  [[nodiscard]] std::size_t size() const { return m_byHandle.size(); }
  // Every registration by handle, for ListChannels.
  [[nodiscard]] const std::map<std::int32_t, Channel>& channels() const { return m_byHandle; }
  // Records the process that registered `handle` (an unknown handle: nothing).
  void setRegistrant(std::int32_t handle, std::int32_t pid);

 private:
  // The next handle neither in use nor resting; 0 when there is none.
  std::int32_t freeHandle(Clock::time_point now);

  std::map<std::int32_t, Channel> m_byHandle;
  std::map<std::string, std::int32_t> m_byName;
  std::map<std::string, std::vector<std::int32_t>> m_byPeer;
  std::map<std::int32_t, Clock::time_point> m_resting;  // handle -> when it was released
  std::int32_t m_next = 1;
};

// Calls one hub method by name on the table, for the bus peer `caller`, at
// `now`. Strings are Windows-1252. Throws HubError for an unknown method,
// arguments of the wrong number or type, an invalid name or size, an unknown
// handle, a full table.
platform::AutomationValue invokeHub(ChannelTable& table, std::string_view method,
                                    std::span<const platform::AutomationValue> args, const std::string& caller = {},
                                    ChannelTable::Clock::time_point now = ChannelTable::Clock::now());

}  // namespace tavelo::messaging
