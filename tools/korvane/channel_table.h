#pragma once
// The mapping server's table: which mapping name and size each handle stands for.
//
// OpenChannel(name, size) registers a mapping and answers its handle;
// ChannelName(handle) and ChannelSize(handle) give back the name and size.
// Handles are given in turn from 1; the table holds at most kMaxChannels
// names, so every handle fits in 16 bits.
// A name registered again keeps its handle and takes the new size, so a
// receiver that re-creates its mapping after a restart is found under the same
// handle. Registrations stay until the server ends.
//
//   OpenChannel("U_ERRORVGErrMsg", 209219) -> 1
//   OpenChannel("other", 100)              -> 2
//   OpenChannel("U_ERRORVGErrMsg", 4096)   -> 1 (its size is now 4096)
//   ChannelName(1) -> "U_ERRORVGErrMsg";  ChannelSize(1) -> 4096
//   ChannelName(3) -> error net.tavelo.Automation.Error.UnknownHandle
//
// Names are Windows-1252 texts of 1 to 255 bytes; sizes are above 0.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/automation.h"

namespace tavelo::korvane {

inline constexpr std::string_view kProgId = "KorvaneHub";

// D-Bus error names of the refusals.
inline constexpr std::string_view kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr std::string_view kErrorUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr std::string_view kErrorUnknownHandle = "net.tavelo.Automation.Error.UnknownHandle";
inline constexpr std::string_view kErrorTableFull = "org.freedesktop.DBus.Error.LimitsExceeded";

// A refusal of the hub: an automation error that also carries its D-Bus name.
class HubError : public platform::AutomationError {
 public:
  HubError(std::string_view name, const std::string& text)
      : platform::AutomationError(std::string(name) + ": " + text), m_name(name), m_text(text) {}
  [[nodiscard]] const std::string& name() const { return m_name; }
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  std::string m_name;
  std::string m_text;
};

struct Channel {
  std::string name;  // Windows-1252
  std::int32_t size = 0;
  // The process of the peer that registered it last, as the bus daemon
  // vouches for it (never a number the caller sent); 0 when unknown.
  std::int32_t registrantPid = 0;
};

class ChannelTable {
 public:
  static constexpr std::size_t kMaxChannels = 4096;
  static constexpr std::size_t kMaxNameBytes = 255;
  static_assert(kMaxChannels <= 65535, "a handle travels in 16 bits");

  // The handle of `name` with `size` recorded; 0 when the table is full.
  // The name and size must be valid (see above).
  std::int32_t open(const std::string& name, std::int32_t size);
  // The channel of a handle, or nullptr.
  [[nodiscard]] const Channel* find(std::int32_t handle) const;
  [[nodiscard]] std::size_t size() const { return m_byHandle.size(); }
  // Every registration by handle, for ListChannels.
  [[nodiscard]] const std::map<std::int32_t, Channel>& channels() const { return m_byHandle; }
  // Records the process that registered `handle` (an unknown handle: nothing).
  void setRegistrant(std::int32_t handle, std::int32_t pid);

 private:
  std::map<std::int32_t, Channel> m_byHandle;
  std::map<std::string, std::int32_t> m_byName;
};

// Calls one hub method by name on the table. Strings are Windows-1252.
// Throws HubError for an unknown method, arguments of the wrong number or
// type, an invalid name or size, an unknown handle, a full table.
platform::AutomationValue invokeHub(ChannelTable& table, std::string_view method,
                                    std::span<const platform::AutomationValue> args);

}  // namespace tavelo::korvane
