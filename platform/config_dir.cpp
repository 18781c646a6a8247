/*
 * Finds the per-user configuration directory and builds file paths inside it. It tries
 * XDG_CONFIG_HOME, then HOME, then the password database, and takes a value only when it is
 * absolute. ensureDirectory creates a directory chain from the top down and reports the errno of
 * the failing step through errnoResult.
 */
#include "platform/config_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tavelo::platform {
namespace {

std::optional<std::string> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> homeDirectory() {
  if (auto home = absoluteEnv("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it gives no size; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path, unsigned mode) {
  if (isDirectory(path)) return true;
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Create each missing component from the top down.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips an absolute path's leading slash. For example, "/a/b" yields
    // "/a" and then "/a/b"; npos takes the whole string and ends the loop.
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || isDirectory(part)) continue;
    // EEXIST is not a failure by itself; the isDirectory check below decides.
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    if (!isDirectory(part)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> configDirectory() {
  if (auto xdg = absoluteEnv("XDG_CONFIG_HOME")) return xdg;
  if (auto home = homeDirectory()) {
    // A trailing slash is dropped, so "/home/u/" and "/home/u" give the same result, and a home of
    // "/" gives "/.config".
    if (home->size() > 1 && home->back() == '/') home->pop_back();
    return *home + (*home == "/" ? ".config" : "/.config");
  }
  return std::nullopt;
}

std::optional<std::string> configFilePath(std::string_view fileName) {
  if (fileName.find('/') != std::string_view::npos) return std::string(fileName);
  auto dir = configDirectory();
  if (!dir) return std::nullopt;
  if (dir->empty() || dir->back() != '/') dir->push_back('/');
  return *dir + std::string(fileName);
}

Result<void> ensureDirectory(const std::string& path, unsigned mode) noexcept {
  return errnoResult([&] { return makeDirectories(path, mode); });
}

}  // namespace tavelo::platform
