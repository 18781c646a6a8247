/*
 * Implements the mapping server's handle table and the dispatcher that serves hub calls on it. Two
 * maps are kept in step: handle to channel, and name to handle. open either updates the size of a
 * name already present or adds a new handle one above the current count. invokeHub checks each
 * call's arguments and values before touching the table, and every refusal leaves as a HubError
 * that carries its D-Bus error name.
 */
#include "tools/korvane/channel_table.h"

namespace tavelo::korvane {
namespace {

using platform::AutomationValue;

// Shared by ChannelName and ChannelSize: exactly one int32 argument, or an InvalidArgs refusal.
std::int32_t handleArgument(std::string_view method, std::span<const AutomationValue> args) {
  if (args.size() != 1 || !std::holds_alternative<std::int32_t>(args[0])) {
    throw HubError(kErrorInvalidArgs, std::string(method) + " takes one integer: the handle");
  }
  return std::get<std::int32_t>(args[0]);
}

const Channel& knownChannel(const ChannelTable& table, std::int32_t handle) {
  const Channel* channel = table.find(handle);
  if (channel == nullptr) throw HubError(kErrorUnknownHandle, "no channel has handle " + std::to_string(handle));
  return *channel;
}

}  // namespace

std::int32_t ChannelTable::open(const std::string& name, std::int32_t size) {
  // A name already registered is updated before the limit check, so it can still be registered
  // again while the table is full.
  if (const auto it = m_byName.find(name); it != m_byName.end()) {
    m_byHandle[it->second].size = size;
    return it->second;
  }
  // 0 can signal a full table because handles start at 1.
  if (m_byHandle.size() >= kMaxChannels) return 0;
  // Registrations never end, so handles are simply given in turn.
  const auto handle = static_cast<std::int32_t>(m_byHandle.size() + 1);
  m_byHandle.emplace(handle, Channel{name, size});
  m_byName.emplace(name, handle);
  return handle;
}

void ChannelTable::setRegistrant(std::int32_t handle, std::int32_t pid) {
  if (const auto it = m_byHandle.find(handle); it != m_byHandle.end()) it->second.registrantPid = pid;
}

const Channel* ChannelTable::find(std::int32_t handle) const {
  const auto it = m_byHandle.find(handle);
  return it == m_byHandle.end() ? nullptr : &it->second;
}

AutomationValue invokeHub(ChannelTable& table, std::string_view method, std::span<const AutomationValue> args) {
  if (method == "OpenChannel") {
    if (args.size() != 2 || !std::holds_alternative<std::string>(args[0]) ||
        !std::holds_alternative<std::int32_t>(args[1])) {
      throw HubError(kErrorInvalidArgs, "OpenChannel takes a name and a size");
    }
    const std::string& name = std::get<std::string>(args[0]);
    const std::int32_t size = std::get<std::int32_t>(args[1]);
    // Checked here because open assumes a valid name and size.
    if (name.empty() || name.size() > ChannelTable::kMaxNameBytes) {
      throw HubError(kErrorInvalidArgs, "a channel name has 1 to 255 characters");
    }
    if (size <= 0) throw HubError(kErrorInvalidArgs, "a channel size is above 0");
    const std::int32_t handle = table.open(name, size);
    // open answers 0 only when the table is full, which invokeHub turns into LimitsExceeded.
    if (handle == 0) throw HubError(kErrorTableFull, "the channel table is full");
    return handle;
  }
  // An unknown handle becomes an UnknownHandle refusal through knownChannel. For example,
  // ChannelName(3) fails when only handles 1 and 2 exist.
  if (method == "ChannelName") return knownChannel(table, handleArgument(method, args)).name;
  if (method == "ChannelSize") return knownChannel(table, handleArgument(method, args)).size;
  throw HubError(kErrorUnknownMethod, "no method \"" + std::string(method) + "\"");
}

}  // namespace tavelo::korvane
