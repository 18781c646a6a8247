#include "platform/profile_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <tavelo/platform/unique_fd.h>
#include "platform/config_dir.h"
#include "platform/sys_io_internal.h"

namespace tavelo::platform {
namespace {

constexpr std::string_view kTempSuffix = ".tmp";

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file a symbolic link points to, so that the link itself survives the
// replacement; the path itself otherwise.
std::string followLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string target(real);
  std::free(real);
  return target;
}

// Write access as the file's mode grants it. A file or directory without any
// write bit is read-only for everyone, a user whom permissions do not bind
// included: a rename must not replace a read-only file behind its owner's back.
bool mayWrite(const std::string& path, int access) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    errno = EACCES;
    return false;
  }
  return ::faccessat(AT_FDCWD, path.c_str(), access, AT_EACCESS) == 0;
}

std::string tempPrefix(const std::string& base) { return "." + base + "."; }

bool isTempOf(std::string_view name, const std::string& prefix) {
  return name.size() > prefix.size() + kTempSuffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - kTempSuffix.size()) == kTempSuffix;
}

// Removes temporary files that a writer killed before its rename left behind.
// Only called while holding the directory lock, when no other writer is busy.
void removeStaleTemps(const std::string& dir, const std::string& base) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const std::string prefix = tempPrefix(base);
  while (const dirent* entry = ::readdir(listing)) {
    if (isTempOf(entry->d_name, prefix)) ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

Result<sys::UniqueFd> createTemp(const std::string& dir, const std::string& base, mode_t mode, std::string& tempPath) {
  static unsigned counter = 0;
  for (int attempt = 1;; ++attempt) {
    tempPath = dir + "/" + tempPrefix(base) + std::to_string(::getpid()) + "-" + std::to_string(++counter) +
               std::string(kTempSuffix);
    Result<sys::UniqueFd> file = sys::openFile(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (file || file.error().code != EEXIST || attempt == 100) return file;
  }
}

// Writes `bytes` to a new file and renames it over `target`.
bool replaceFile(int dirFd, const std::string& target, std::string_view bytes, const struct stat* old) {
  const std::string dir = directoryOf(target);
  std::string tempPath;
  // A new file gets 0666 less the umask, as any file the user creates.
  Result<sys::UniqueFd> created = createTemp(dir, baseNameOf(target), old != nullptr ? 0600 : 0666, tempPath);
  if (!created) {
    errno = created.error().code;
    return false;
  }
  sys::UniqueFd file = std::move(*created);
  const int fd = file.get();
  int error = 0;  // the errno of the first step that failed
  if (old != nullptr) {
    // The owner first (possible only for a privileged user; a failure leaves
    // ours), then the old mode, which a change of owner may have cleared.
    if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Keeping our own ownership is the best that can be done.
    }
    if (::fchmod(fd, old->st_mode & 07777) != 0) error = errno;
  }
  if (error == 0) {
    if (const Result<void> written = sys::writeAll(fd, bytes.data(), bytes.size()); !written) {
      error = written.error().code;
    } else if (const Result<void> synced = sys::fsyncFile(fd); !synced) {
      error = synced.error().code;
    }
  }
  // A failed close can mean the data never reached the file.
  if (const Result<void> closed = sys::closeFile(file.release()); !closed) error = closed.error().code;
  if (error == 0) {
    if (const Result<void> renamed = sys::renameFile(tempPath.c_str(), target.c_str()); !renamed) {
      error = renamed.error().code;
    }
  }
  if (error != 0) {
    ::unlink(tempPath.c_str());
    errno = error;
    return false;
  }
  // The rename reaches the disk with its directory; a file system that cannot
  // sync a directory still has the new file in place.
  static_cast<void>(sys::fsyncFile(dirFd));
  return true;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  // O_NONBLOCK: a pipe in the file's place must not hang the read.
  Result<sys::UniqueFd> opened = sys::openFile(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) {
    errno = opened.error().code;
    return false;
  }
  const sys::UniqueFd file = std::move(*opened);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // The size is a hint only: the file may have changed since.
  std::size_t chunk = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096);
  bytes.clear();
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + chunk);
    const Result<std::size_t> n = sys::readAll(file.get(), bytes.data() + have, chunk);
    if (!n) {
      errno = n.error().code;
      return false;
    }
    bytes.resize(have + *n);
    if (*n < chunk) return true;
    chunk = std::max<std::size_t>(chunk, 1 << 16);
  }
}

bool writeStrings(const std::string& path, std::string_view section, std::span<const ProfileValue> values) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (const Result<void> made = ensureDirectory(directoryOf(path)); !made) {
    errno = made.error().code;
    return false;
  }
  const std::string target = followLink(path);
  const std::string dir = directoryOf(target);

  Result<sys::UniqueFd> openedDir = sys::openFile(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!openedDir) {
    errno = openedDir.error().code;
    return false;
  }
  const sys::UniqueFd dirFile = std::move(*openedDir);
  // Writers in other processes take turns, so that no one's key is lost between
  // another's read and rename. The lock goes with the descriptor. Without lock
  // support each replacement is still atomic.
  const bool locked = sys::lockFile(dirFile.get(), true).ok();
  if (!mayWrite(dir, W_OK | X_OK)) return false;

  struct stat old {};
  std::string oldBytes;
  bool exists = false;
  if (::lstat(target.c_str(), &old) == 0) {
    exists = true;
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
      return false;
    }
    if (!mayWrite(target, W_OK)) return false;
    // Unreadable: its other lines could not be kept.
    if (!readWholeFile(target, oldBytes)) return false;
  } else if (errno != ENOENT) {
    return false;
  }

  if (locked) removeStaleTemps(dir, baseNameOf(target));
  std::string newBytes = oldBytes;
  for (const ProfileValue& entry : values) {
    newBytes = withProfileValue(newBytes, section, entry.key, entry.value);
  }
  if (exists && newBytes == oldBytes) return true;
  return replaceFile(dirFile.get(), target, newBytes, exists ? &old : nullptr);
}

}  // namespace

Result<std::string> readProfileFile(const std::string& path) noexcept {
  try {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return SysError::fromErrno(errno);
    return bytes;
  } catch (...) {
    return SysError{ENOMEM, {}};
  }
}

std::string readProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view defaultValue) {
  Result<std::string> bytes = readProfileFile(path);
  if (!bytes) return std::string(defaultValue);
  auto value = findProfileValue(*bytes, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

Result<void> writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                                std::string_view value) noexcept {
  const ProfileValue one{key, value};
  return writeProfileStrings(path, section, {&one, 1});
}

Result<void> writeProfileStrings(const std::string& path, std::string_view section,
                                 std::span<const ProfileValue> values) noexcept {
  return errnoResult([&] { return writeStrings(path, section, values); });
}

}  // namespace tavelo::platform
