#pragma once
// Private-profile (INI) files on disk: reading a key and replacing a key.
//
// The text rules (names, values, encoding, line endings) are profile_text.h's.
//
//   readProfileString("/cfg/Tavelo.ini", "Param", "FFTaux", "0")
//     == "0" when the file, the section or the key is missing
//   writeProfileString("/cfg/Tavelo.ini", "Param", "FFTaux", "1.5")
//     -> succeeds; the file now holds FFTaux=1.5, all its other lines unchanged
//   writeProfileString(…) on a file without write bits
//     -> fails with EACCES, the file untouched
//   writeProfileStrings("/cfg/Tavelo.ini", "Param", {{"FFTaux", "1.5"}, {"DevDestTaux", "2"}})
//     -> succeeds; both keys reach the file in one replacement
//
// Nothing here throws: no memory for a path or a text is the failure ENOMEM.

#include <span>
#include <string>
#include <string_view>

#include <tavelo/tavelo_export.h>
#include "platform/profile_text.h"
#include <tavelo/platform/result.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

// Reads a whole regular file. Fails when the file is missing (ENOENT), is not
// a regular file (EISDIR for a directory, EINVAL for a pipe) or cannot be read.
Result<std::string> readProfileFile(const std::string& path) noexcept;

// The value of `key`, or `defaultValue` when the file, section or key is missing.
// Never creates anything.
std::string readProfileString(const std::string& path, std::string_view section, std::string_view key,
                              std::string_view defaultValue);

// Sets one key and replaces the file atomically: a temporary file in the same
// directory is written, flushed to disk and renamed over the old one, which keeps
// its permission bits (and owner, where allowed); a symbolic link is followed
// and kept. Missing directories are created with mode 0700. Writers in other
// processes are serialized by a lock on the directory; a write that changes
// nothing leaves the file alone.
// Refuses, leaving every file as it was, and fails with the errno of the step when:
// the directory cannot be created (ENOTDIR, EACCES …); the file or its directory
// has no write permission bit or is not writable by this process (EACCES, EROFS),
// even for a user whom permissions do not bind; the path is not a regular file
// (EISDIR, EINVAL); the old file cannot be read; or any step of the write fails.
Result<void> writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                                std::string_view value) noexcept;

struct ProfileValue {
  std::string_view key;
  std::string_view value;
};

// Sets several keys of one section, in order, as writeProfileString sets one,
// in a single replacement of the file: anything that stops the write (a
// failure, the process killed) leaves the file with all the old values or all
// the new ones.
Result<void> writeProfileStrings(const std::string& path, std::string_view section,
                                 std::span<const ProfileValue> values) noexcept;

}  // namespace tavelo::platform
TAVELO_API_END
