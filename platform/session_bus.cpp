/*
 * Opens a session bus connection whose whole setup, from sd_bus_start through authentication and
 * Hello, must finish by one deadline. open reads the address, creates and configures the
 * connection, starts it, then alternates sd_bus_process and sd_bus_wait until the bus is ready or
 * the time runs out. openSessionBus wraps open so no exception escapes. drainSessionBus handles
 * pending messages up to a fixed count.
 */
#include "platform/session_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavelo::platform {
namespace {

// sd-bus reports failures as negative errno values, so the sign is flipped for SysError.
SysError systemError(const char* what, int negativeErrno) { return SysError::withContext(-negativeErrno, what); }

Result<SessionBus> open(std::chrono::milliseconds timeout) {
  // Taken once, before sd_bus_start, so every later step shares the single time budget.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    return SysError{ENOENT, "no session bus: DBUS_SESSION_BUS_ADDRESS is not set"};
  }
  SessionBus bus;
  int r = sd_bus_new(bus.out());
  if (r < 0) {
    return systemError("cannot create a bus connection", r);
  }
  sd_bus* raw = bus.get();
  if ((r = sd_bus_set_address(raw, address)) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
      (r = sd_bus_set_method_call_timeout(raw, toBusMicroseconds(timeout))) < 0) {
    return systemError("bad session bus address", r);
  }
  if ((r = sd_bus_start(raw)) < 0) {
    return systemError("cannot reach the session bus", r);
  }
  // Authentication and Hello, driven by hand with our own deadline.
  for (;;) {
    r = sd_bus_process(raw, nullptr);
    if (r < 0) {
      return systemError("the session bus refused the connection", r);
    }
    if (sd_bus_is_ready(raw) > 0) return bus;
    // A positive result means work was done, so it processes again at once rather than waiting.
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    // The remaining time becomes at least 1 µs.
    r = sd_bus_wait(raw, toBusMicroseconds(left));
    // EINTR goes around the loop, which rechecks the deadline.
    if (r < 0 && r != -EINTR) {
      return systemError("the session bus connection failed", r);
    }
  }
  return SysError{ETIMEDOUT, "the session bus did not answer within " + std::to_string(timeout.count()) + " ms"};
}

}  // namespace

Result<SessionBus> openSessionBus(std::chrono::milliseconds timeout) noexcept {
  try {
    return open(timeout);
  } catch (...) {
    // Only a text can fail to be made (std::bad_alloc).
    return SysError{ENOMEM, {}};
  }
}

void drainSessionBus(sd_bus* bus) noexcept {
  // Bounded: a peer that keeps sending cannot hold the caller here.
  for (int i = 0; i < 256; ++i) {
    // Stops once nothing was handled (0) or on a failure.
    if (sd_bus_process(bus, nullptr) <= 0) return;
  }
}

}  // namespace tavelo::platform
