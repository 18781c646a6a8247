#pragma once
// The retry on EINTR, and closing a descriptor (what sys::UniqueFd calls).
//
// The library's other file-call wrappers are its own
// (platform/sys_io_internal.h).

// First: below C++20 it stops the compilation with one error naming C++20.
#include <tavelo/tavelo_export.h>

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

TAVELO_API_BEGIN
namespace tavelo::platform::sys {

// Calls `call` again while it fails with EINTR (answers -1 with errno EINTR);
// returns its first other answer. The one retry loop of the program: every
// system call that can be interrupted goes through it.
//   retryOnEintr([&] { return ::read(fd, data, size); })
template <typename Call>
auto retryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

int closeFile(int fd);

}  // namespace tavelo::platform::sys
TAVELO_API_END
