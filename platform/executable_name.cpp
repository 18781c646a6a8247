#include "platform/executable_name.h"

#include <unistd.h>

#include <array>

namespace tavelo::platform {

std::string runningExecutablePath() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string_view fileNamePart(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string runningExecutableName() { return std::string(fileNamePart(runningExecutablePath())); }

}  // namespace tavelo::platform
