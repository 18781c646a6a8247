#pragma once
// What a fallible call of the platform layer answers: its value, or the
// failure as an errno value with the text a person reads.
//
//   Result<SessionBus> bus = openSessionBus(500ms);
//   if (!bus) log << bus.error().text;     // "cannot reach the session bus: Connection refused"
//   sd_bus* raw = bus->get();
//
// The text names the step that failed; a failure built from an errno alone
// (SysError::fromErrno) reads as strerror. Nothing here throws except value()
// on a failure, which is a caller's bug (std::logic_error). Result<void>
// answers only success or the failure.

#include <tavelo/tavelo_export.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavelo::platform {

struct SysError {
  int code = 0;      // an errno value
  std::string text;  // what a person reads

  // The failure of the call that just set errno.
  static SysError fromErrno(int code) { return SysError{code, std::strerror(code)}; }
  // "<what>: <strerror(code)>".
  static SysError withContext(int code, const std::string& what) {
    return SysError{code, what + ": " + std::strerror(code)};
  }
};

template <typename T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_same_v<std::remove_cv_t<T>, SysError>);
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
  Result(SysError error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const noexcept { return m_state.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { return checked(); }
  [[nodiscard]] const T& value() const& { return const_cast<Result*>(this)->checked(); }
  [[nodiscard]] T&& value() && { return std::move(checked()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure; an empty one (code 0) on success.
  [[nodiscard]] const SysError& error() const noexcept {
    static const SysError none{};
    return ok() ? none : std::get<1>(m_state);
  }

 private:
  T& checked() {
    if (!ok()) throw std::logic_error("Result::value() of a failure: " + std::get<1>(m_state).text);
    return std::get<0>(m_state);
  }
  std::variant<T, SysError> m_state;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(SysError error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return !m_failed; }
  explicit operator bool() const noexcept { return ok(); }
  [[nodiscard]] const SysError& error() const noexcept { return m_error; }

 private:
  SysError m_error;
  bool m_failed = false;
};

// Runs `body`, written in the errno style of the system calls it makes
// (false with errno set on failure), and answers its outcome; an exception
// from it (no memory for a path or a text) becomes ENOMEM.
template <typename Body>
Result<void> errnoResult(Body&& body) noexcept {
  try {
    if (body()) return {};
    return SysError::fromErrno(errno);
  } catch (...) {
    return SysError{ENOMEM, {}};
  }
}

}  // namespace tavelo::platform
