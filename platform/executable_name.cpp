/*
 * Reads the /proc/self/exe link into a 4096-byte buffer and returns its bytes, or an error;
 * runningExecutableName keeps only the part after the last '/' and gives an empty string on
 * failure.
 */
#include "platform/executable_name.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace tavelo::platform {

Result<std::string> runningExecutablePath() noexcept {
  try {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return SysError::withContext(errno, "cannot read /proc/self/exe");
    // A link that fills the buffer may have been cut.
    if (n == 0 || static_cast<std::size_t>(n) >= buffer.size()) {
      return SysError::withContext(ENAMETOOLONG, "cannot read /proc/self/exe");
    }
    // readlink writes no terminating NUL, so the length it returned bounds the string.
    return std::string(buffer.data(), static_cast<std::size_t>(n));
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

std::string_view fileNamePart(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // A path with no '/' comes back whole; "/usr/bin/tavelo" gives "tavelo".
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string runningExecutableName() {
  const Result<std::string> path = runningExecutablePath();
  return path ? std::string(fileNamePart(*path)) : std::string();
}

}  // namespace tavelo::platform
