#pragma once
// The one owner of sd-bus objects: a move-only pointer that drops its
// reference with the object's own unref when it goes, on every path (an
// early return, an exception), and an owned sd_bus_error beside it.
//
//   SdBusPtr<sd_bus_message> reply;
//   SdBusError error;
//   if (sd_bus_call(bus, call.get(), timeout, error.get(), reply.out()) < 0) return;
//   sd_bus_message_read(reply.get(), "u", &pid);
//   // reply unreferenced and error freed at the end of the scope
//
// A connection (sd_bus) is closed and unreferenced without flushing: a flush
// waits for a bus that may not answer, and every wait here has a bound.

#include <systemd/sd-bus.h>

#include <utility>

namespace tavelo::platform {

template <typename T>
struct SdBusUnref;
template <>
struct SdBusUnref<sd_bus> {
  static void release(sd_bus* bus) noexcept { sd_bus_close_unref(bus); }
};
template <>
struct SdBusUnref<sd_bus_message> {
  static void release(sd_bus_message* message) noexcept { sd_bus_message_unref(message); }
};
template <>
struct SdBusUnref<sd_bus_slot> {
  static void release(sd_bus_slot* slot) noexcept { sd_bus_slot_unref(slot); }
};
template <>
struct SdBusUnref<sd_bus_creds> {
  static void release(sd_bus_creds* creds) noexcept { sd_bus_creds_unref(creds); }
};
template <>
struct SdBusUnref<sd_bus_track> {
  static void release(sd_bus_track* track) noexcept { sd_bus_track_unref(track); }
};

template <typename T>
class SdBusPtr {
 public:
  SdBusPtr() noexcept = default;
  // Takes over one reference to `object` (nullptr: none).
  explicit SdBusPtr(T* object) noexcept : m_object(object) {}
  SdBusPtr(SdBusPtr&& other) noexcept : m_object(other.release()) {}
  SdBusPtr& operator=(SdBusPtr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  SdBusPtr(const SdBusPtr&) = delete;
  SdBusPtr& operator=(const SdBusPtr&) = delete;
  ~SdBusPtr() { reset(); }

  [[nodiscard]] T* get() const noexcept { return m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }
  // Gives the reference up without dropping it.
  [[nodiscard]] T* release() noexcept { return std::exchange(m_object, nullptr); }
  // Drops the reference held (if any) and takes `object`.
  void reset(T* object = nullptr) noexcept {
    T* old = std::exchange(m_object, object);
    if (old != nullptr && old != object) SdBusUnref<T>::release(old);
  }
  // For an sd-bus call that hands out a new reference: drops the one held
  // and returns where the call puts the new one.
  [[nodiscard]] T** out() noexcept {
    reset();
    return &m_object;
  }

 private:
  T* m_object = nullptr;
};

// An sd_bus_error freed when its owner goes.
class SdBusError {
 public:
  SdBusError() noexcept = default;
  SdBusError(const SdBusError&) = delete;
  SdBusError& operator=(const SdBusError&) = delete;
  ~SdBusError() { sd_bus_error_free(&m_error); }

  [[nodiscard]] sd_bus_error* get() noexcept { return &m_error; }
  [[nodiscard]] const sd_bus_error& operator*() const noexcept { return m_error; }
  [[nodiscard]] const sd_bus_error* operator->() const noexcept { return &m_error; }

 private:
  sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

}  // namespace tavelo::platform
