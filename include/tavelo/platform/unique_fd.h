#pragma once
// An owned file descriptor, closed when its owner goes: the one descriptor
// type of the program, for every descriptor a scope opens and closes itself.
//
//   sys::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!file) return false;                 // -1: the open failed, errno as it set
//   ::read(file.get(), buffer, size);
//   int kept = file.release();               // the caller's now; `file` holds -1
//   file.reset(::dup(kept));                 // closes what it held, takes the new one
//   // closed at the end of the scope
//
// Move-only. It closes with ::close, not retried on EINTR (on Linux the
// descriptor is gone either way), and keeps errno as it was, so an error path
// can close its descriptors and still report the errno of the call that
// failed. Where the result of the close matters (data that must have reached
// the file), close explicitly and look at the answer.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavelo::platform::sys {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes ownership of `fd`; a negative value holds nothing.
  explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, still owned here; -1 when none.
  [[nodiscard]] int get() const noexcept { return m_fd; }
  explicit operator bool() const noexcept { return m_fd >= 0; }
  // Gives the descriptor up without closing it; -1 when none.
  [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
    if (old >= 0 && old != m_fd) {
      const int saved = errno;
      static_cast<void>(::close(old));
      errno = saved;
    }
  }

 private:
  int m_fd = -1;
};

}  // namespace tavelo::platform::sys
