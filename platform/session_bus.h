#pragma once
// A connection to the session bus through sd-bus, opened with a bound.
//
// The address is DBUS_SESSION_BUS_ADDRESS and nothing else: without it there is
// no session bus (no guess at a per-user socket, so a program or a test never
// reaches a bus it was not given). Connecting and authenticating are driven
// here with the caller's deadline, because sd-bus itself waits for the end of
// authentication without a bound. Used by the automation layer and by the
// mapping server.
//
//   Result<SessionBus> bus = openSessionBus(std::chrono::milliseconds(500));
//   if (!bus) ...  // bus.error().text: "no session bus: DBUS_SESSION_BUS_ADDRESS is not set"

#include <chrono>
#include <cstdint>
#include <string>

#include <tavelo/tavelo_export.h>
#include <tavelo/platform/result.h>
#include "platform/sd_bus_ptr.h"

TAVELO_API_BEGIN
namespace tavelo::platform {

// Closed without flushing: a flush waits on a bus that does not answer.
using SessionBus = SdBusPtr<sd_bus>;

// Connects, authenticates and says Hello before `timeout` has passed; sets the
// bus's default call timeout to `timeout`. The failure's code: ENOENT without
// an address, ETIMEDOUT when the bus did not answer in time, else sd-bus's.
// Never throws (no memory for a text: ENOMEM with an empty text).
Result<SessionBus> openSessionBus(std::chrono::milliseconds timeout) noexcept;

// Handles every message already read or readable without waiting (signals
// and calls addressed to this connection), so they never pile up.
void drainSessionBus(sd_bus* bus) noexcept;

// A bound in sd-bus's unit.
inline std::uint64_t toBusMicroseconds(std::chrono::steady_clock::duration duration) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  return us > 0 ? static_cast<std::uint64_t>(us) : 1;
}

}  // namespace tavelo::platform
TAVELO_API_END
