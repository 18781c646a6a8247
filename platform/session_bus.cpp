#include "platform/session_bus.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavelo::platform {
namespace {

std::string systemError(const char* what, int negativeErrno) {
  return std::string(what) + ": " + std::strerror(-negativeErrno);
}

}  // namespace

void SessionBusCloser::operator()(sd_bus* bus) const noexcept { sd_bus_close_unref(bus); }

SessionBus openSessionBus(std::chrono::milliseconds timeout, std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    error = "no session bus: DBUS_SESSION_BUS_ADDRESS is not set";
    return {};
  }
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  if (r < 0) {
    error = systemError("cannot create a bus connection", r);
    return {};
  }
  SessionBus bus(raw);
  if ((r = sd_bus_set_address(raw, address)) < 0 || (r = sd_bus_set_bus_client(raw, 1)) < 0 ||
      (r = sd_bus_set_method_call_timeout(raw, toBusMicroseconds(timeout))) < 0) {
    error = systemError("bad session bus address", r);
    return {};
  }
  if ((r = sd_bus_start(raw)) < 0) {
    error = systemError("cannot reach the session bus", r);
    return {};
  }
  // Authentication and Hello, driven by hand with our own deadline.
  for (;;) {
    r = sd_bus_process(raw, nullptr);
    if (r < 0) {
      error = systemError("the session bus refused the connection", r);
      return {};
    }
    if (sd_bus_is_ready(raw) > 0) return bus;
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    r = sd_bus_wait(raw, toBusMicroseconds(left));
    if (r < 0 && r != -EINTR) {
      error = systemError("the session bus connection failed", r);
      return {};
    }
  }
  error = "the session bus did not answer within " + std::to_string(timeout.count()) + " ms";
  return {};
}

void drainSessionBus(sd_bus* bus) noexcept {
  // Bounded: a peer that keeps sending cannot hold the caller here.
  for (int i = 0; i < 256; ++i) {
    if (sd_bus_process(bus, nullptr) <= 0) return;
  }
}

}  // namespace tavelo::platform
