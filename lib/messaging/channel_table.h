#pragma once
// The mapping server's table: which mapping name and size each handle stands for.
// KORVANE.EXE serves it on the bus; the tests' in-process hub serves the same
// table. Internal: not part of libtavelo's interface (tavelo::channel_table).
//
// OpenChannel(name, size) registers a mapping and answers its handle;
// ChannelName(handle) and ChannelSize(handle) give back the name and size;
// ChannelProcess(handle) the process that registered it last, as the bus
// vouched for it (0 when unknown), which an emitter compares with the process
// that sent the announcement before it links.
//
// The table holds at most kMaxChannels live registrations. Handles are given
// in turn from the table's first handle up to kMaxHandle, then from 1 again,
// passing over the handles in use and those still resting, so every handle
// fits in 16 bits. The mapping server starts each instance where the last one
// of its bus stopped (hub_server.h), so a restarted server does not hand out
// again the handles that live programs may still announce. A name registered
// again keeps its handle and takes the new size, so a receiver that re-creates
// its mapping after a restart is found under the same handle.
//
// Each registration belongs to the bus peers that made it (their unique
// names, ":1.42"). When a peer leaves the bus, forgetPeer drops it from its
// names; a name no peer holds any more is removed. Its handle comes back as
// soon as no live program can still hold it: at once when the mapping's
// object is gone too, else once the object is gone (asked again whenever the
// turn reaches the handle) or, for an object left behind by a killed program,
// after kHandleRest. A registration made without a peer (the empty name)
// stays until the server ends.
//
//   OpenChannel("U_ERRORVGErrMsg", 209219) by ":1.7" -> 1
//   OpenChannel("other", 100) by ":1.8"              -> 2
//   OpenChannel("U_ERRORVGErrMsg", 4096) by ":1.7"   -> 1 (its size is now 4096)
//   ChannelName(1) -> "U_ERRORVGErrMsg";  ChannelSize(1) -> 4096
//   ChannelName(3) -> error net.tavelo.Automation.Error.UnknownHandle
//   ":1.7" leaves the bus -> ChannelName(1): UnknownHandle; the next
//                            OpenChannel gets 3; 1 comes again after a full
//                            turn, once its object is gone
//   4096 live registrations -> error net.tavelo.Automation.Error.TableFull,
//                              "the channel table is full: 4096 live registrations"
//
// Names are Windows-1252 texts of 1 to 255 bytes; sizes are above 0.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tavelo/messaging/channel_errors.h>
#include "platform/automation_internal.h"

namespace tavelo::messaging {

// The bus's error names of the other refusals (the table's own are in
// channel_errors.h).
inline constexpr std::string_view kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";

// A refusal of the hub: its D-Bus name and text, answered as an error reply.
// what(): "<name>: <text>".
class HubError : public std::runtime_error {
 public:
  HubError(std::string_view name, const std::string& text)
      : std::runtime_error(std::string(name) + ": " + text), m_name(name), m_text(text) {}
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
  // Whether the object of a mapping name still exists, so that a program may
  // still map it.
  using ObjectProbe = std::function<bool(const std::string& name)>;
  static constexpr std::size_t kMaxChannels = 4096;
  static constexpr std::size_t kMaxNameBytes = 255;
  static constexpr std::int32_t kMaxHandle = 65535;
  // How long the handle of an object nobody removed stays out of turn.
  static constexpr std::chrono::seconds kHandleRest{60};
  static_assert(kMaxChannels <= kMaxHandle, "a handle travels in 16 bits");

  // `firstHandle`: where the turn starts (1 .. kMaxHandle; anything else is 1).
  // `objectExists`: without one, every object is taken as gone.
  explicit ChannelTable(std::int32_t firstHandle = 1, ObjectProbe objectExists = {});

  // The handle of `name` with `size` recorded, `peer` among its holders and
  // `pid` as its registrant; 0 when the table is full. The name and size must
  // be valid (see above).
  std::int32_t open(const std::string& name, std::int32_t size, const std::string& peer = {},
                    Clock::time_point now = Clock::now(), std::int32_t pid = 0);
  // `peer` has left the bus: its names that no other peer holds are removed.
  // Returns how many were removed.
  std::size_t forgetPeer(const std::string& peer, Clock::time_point now = Clock::now());
  // The channel of a handle, or nullptr.
  [[nodiscard]] const Channel* find(std::int32_t handle) const;
  [[nodiscard]] std::size_t size() const { return m_byHandle.size(); }
  // Handles of removed names that are not yet given out again.
  [[nodiscard]] std::size_t resting() const { return m_resting.size(); }
  // Where the turn goes on: the handle tried next.
  [[nodiscard]] std::int32_t nextHandle() const { return m_next; }
  // Every registration by handle, for ListChannels.
  [[nodiscard]] const std::map<std::int32_t, Channel>& channels() const { return m_byHandle; }
  // Records the process that registered `handle` (an unknown handle: nothing).
  void setRegistrant(std::int32_t handle, std::int32_t pid);

 private:
  struct Rest {
    std::string name;
    Clock::time_point since;
  };
  // The next handle neither in use nor resting; 0 when there is none.
  std::int32_t freeHandle(Clock::time_point now);
  [[nodiscard]] bool objectExists(const std::string& name) const;

  std::map<std::int32_t, Channel> m_byHandle;
  std::map<std::string, std::int32_t> m_byName;
  std::map<std::string, std::vector<std::int32_t>> m_byPeer;
  std::map<std::int32_t, Rest> m_resting;  // handle -> the name it stood for
  std::int32_t m_next = 1;
  ObjectProbe m_objectExists;
};

// Calls one hub method by name on the table, for the bus peer `caller` of
// process `callerPid` (as the bus vouches for it; 0 unknown), at `now`.
// Strings are Windows-1252. Throws HubError for an unknown method, arguments
// of the wrong number or type, an invalid name or size, an unknown handle, a
// full table.
platform::AutomationValue invokeHub(ChannelTable& table, std::string_view method,
                                    std::span<const platform::AutomationValue> args, const std::string& caller = {},
                                    ChannelTable::Clock::time_point now = ChannelTable::Clock::now(),
                                    std::int32_t callerPid = 0);

}  // namespace tavelo::messaging
