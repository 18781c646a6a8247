/*
 * Keeps the hub's registrations in four maps that must stay in step: channel by handle, handle by
 * name, the handles each peer joined, and resting handles with their names and times. open and
 * forgetPeer add and remove entries across all of them, and freeHandle walks the turn m_next
 * around 1..kMaxHandle. invokeHub checks the arguments, dispatches on the method name and turns
 * every refusal into a HubError.
 */
#include "lib/messaging/channel_table.h"

#include <algorithm>
#include <utility>

namespace tavelo::messaging {
namespace {

using platform::AutomationValue;

// Shared by the three lookups: exactly one int32 argument, else InvalidArgs naming the method.
std::int32_t handleArgument(std::string_view method, std::span<const AutomationValue> args) {
  if (args.size() != 1 || !std::holds_alternative<std::int32_t>(args[0])) {
    throw HubError(kErrorInvalidArgs, std::string(method) + " takes one integer: the handle");
  }
  return std::get<std::int32_t>(args[0]);
}

// A resting handle has no live registration, so it is unknown here too.
const Channel& knownChannel(const ChannelTable& table, std::int32_t handle) {
  const Channel* channel = table.find(handle);
  if (channel == nullptr) throw HubError(kErrorUnknownHandle, "no channel has handle " + std::to_string(handle));
  return *channel;
}

}  // namespace

// A start out of range, such as 0 or 70000, becomes 1, so m_next always lies in 1..kMaxHandle.
ChannelTable::ChannelTable(std::int32_t firstHandle, ObjectProbe objectExists)
    : m_next(firstHandle >= 1 && firstHandle <= kMaxHandle ? firstHandle : 1),
      m_objectExists(std::move(objectExists)) {}

// An empty probe answers false, so a forgotten name never rests and its handle is free at once.
bool ChannelTable::objectExists(const std::string& name) const { return m_objectExists && m_objectExists(name); }

std::int32_t ChannelTable::open(const std::string& name, std::int32_t size, const std::string& peer,
                                Clock::time_point now, std::int32_t pid) {
  std::int32_t handle = 0;
  // A name seen again keeps its handle and only the size changes; no entry is added, so the
  // capacity check is skipped.
  if (const auto it = m_byName.find(name); it != m_byName.end()) {
    handle = it->second;
    m_byHandle[handle].size = size;
  } else {
    // Checked before the search: with 4096 live entries no handle is taken, even when free ones
    // remain.
    if (m_byHandle.size() >= kMaxChannels) return 0;
    handle = freeHandle(now);
    if (handle == 0) return 0;
    m_byHandle.emplace(handle, Channel{name, size, {}});
    m_byName.emplace(name, handle);
  }
  Channel& channel = m_byHandle[handle];
  channel.registrantPid = pid;
  std::vector<std::string>& peers = channel.peers;
  // Each peer is listed once per channel, so m_byPeer holds each handle once for it.
  if (std::find(peers.begin(), peers.end(), peer) == peers.end()) {
    peers.push_back(peer);
    m_byPeer[peer].push_back(handle);
  }
  return handle;
}

void ChannelTable::setRegistrant(std::int32_t handle, std::int32_t pid) {
  if (const auto it = m_byHandle.find(handle); it != m_byHandle.end()) it->second.registrantPid = pid;
}

std::size_t ChannelTable::forgetPeer(const std::string& peer, Clock::time_point now) {
  const auto held = m_byPeer.find(peer);
  if (held == m_byPeer.end()) return 0;
  std::size_t removed = 0;
  for (const std::int32_t handle : held->second) {
    const auto channel = m_byHandle.find(handle);
    // A handle whose channel is already gone is skipped.
    if (channel == m_byHandle.end()) continue;
    std::vector<std::string>& peers = channel->second.peers;
    peers.erase(std::remove(peers.begin(), peers.end(), peer), peers.end());
    if (!peers.empty()) continue;
    // The registrant has gone; while its object is still there, a program
    // may still map it under this handle: the handle waits for the object.
    if (objectExists(channel->second.name)) m_resting[handle] = Rest{channel->second.name, now};
    // Removing the name lets a later open of it get a fresh handle.
    m_byName.erase(channel->second.name);
    m_byHandle.erase(channel);
    ++removed;
  }
  m_byPeer.erase(held);
  return removed;
}

std::int32_t ChannelTable::freeHandle(Clock::time_point now) {
  // At most one full turn of tries. m_next moves past every handle it looks at and wraps from
  // 65535 to 1, so the next call resumes after the last one tried.
  for (std::int32_t tried = 0; tried < kMaxHandle; ++tried) {
    const std::int32_t handle = m_next;
    m_next = m_next == kMaxHandle ? 1 : m_next + 1;
    if (m_byHandle.contains(handle)) continue;
    if (const auto rest = m_resting.find(handle); rest != m_resting.end()) {
      // A rest holds only while it is younger than kHandleRest and the object still exists. A rest
      // from 70 s ago is dropped and its handle is given out.
      if (now - rest->second.since < kHandleRest && objectExists(rest->second.name)) continue;
      m_resting.erase(rest);
    }
    return handle;
  }
  // A whole turn found nothing, so open returns 0 and invokeHub reports TableFull.
  return 0;
}

const Channel* ChannelTable::find(std::int32_t handle) const {
  const auto it = m_byHandle.find(handle);
  return it == m_byHandle.end() ? nullptr : &it->second;
}

AutomationValue invokeHub(ChannelTable& table, std::string_view method, std::span<const AutomationValue> args,
                          const std::string& caller, ChannelTable::Clock::time_point now, std::int32_t callerPid) {
  if (method == "OpenChannel") {
    if (args.size() != 2 || !std::holds_alternative<std::string>(args[0]) ||
        !std::holds_alternative<std::int32_t>(args[1])) {
      throw HubError(kErrorInvalidArgs, "OpenChannel takes a name and a size");
    }
    const std::string& name = std::get<std::string>(args[0]);
    const std::int32_t size = std::get<std::int32_t>(args[1]);
    if (name.empty() || name.size() > ChannelTable::kMaxNameBytes) {
      throw HubError(kErrorInvalidArgs, "a channel name has 1 to 255 characters");
    }
    if (size <= 0) throw HubError(kErrorInvalidArgs, "a channel size is above 0");
    const std::int32_t handle = table.open(name, size, caller, now, callerPid);
    if (handle == 0) {
      std::string text = "the channel table is full: " + std::to_string(table.size()) + " live registrations";
      // Fewer than kMaxChannels live registrations yet no handle means every free handle is
      // resting, so the text gives their count.
      if (table.size() < ChannelTable::kMaxChannels) {
        text += ", every other handle waiting for its mapping to be removed (" + std::to_string(table.resting()) + ")";
      }
      throw HubError(kErrorTableFull, text);
    }
    return handle;
  }
  // knownChannel throws for a bad handle, so none of the three lookups ever answers a default
  // value.
  if (method == "ChannelName") return knownChannel(table, handleArgument(method, args)).name;
  if (method == "ChannelSize") return knownChannel(table, handleArgument(method, args)).size;
  if (method == "ChannelProcess") return knownChannel(table, handleArgument(method, args)).registrantPid;
  throw HubError(kErrorUnknownMethod, "no method \"" + std::string(method) + "\"");
}

}  // namespace tavelo::messaging
