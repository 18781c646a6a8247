#pragma once
// Private-profile (INI) files on disk: reading a key and replacing a key.
//
// The text rules (names, values, encoding, line endings) are profile_text.h's.
//
//   readProfileString("/cfg/Tavelo.ini", "Param", "FFTaux", "0")
//     == "0" when the file, the section or the key is missing
//   writeProfileString("/cfg/Tavelo.ini", "Param", "FFTaux", "1.5")
//     -> true; the file now holds FFTaux=1.5, all its other lines unchanged
//   writeProfileString(…) on a file without write bits
//     -> false, errno EACCES, the file untouched
//   writeProfileStrings("/cfg/Tavelo.ini", "Param", {{"FFTaux", "1.5"}, {"DevDestTaux", "2"}})
//     -> true; both keys reach the file in one replacement

#include <span>
#include <string>
#include <string_view>

#include <tavelo/tavelo_export.h>
#include "platform/profile_text.h"

TAVELO_API_BEGIN
namespace tavelo::platform {

// Reads a whole regular file into `bytes`. False (errno set) when the file is
// missing, is not a regular file (a directory, a pipe) or cannot be read.
bool readProfileFile(const std::string& path, std::string& bytes);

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
// Refuses, leaving every file as it was, and returns false with errno set when:
// the directory cannot be created (ENOTDIR, EACCES …); the file or its directory
// has no write permission bit or is not writable by this process (EACCES, EROFS),
// even for a user whom permissions do not bind; the path is not a regular file
// (EISDIR, EINVAL); the old file cannot be read; or any step of the write fails.
bool writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

struct ProfileValue {
  std::string_view key;
  std::string_view value;
};

// Sets several keys of one section, in order, as writeProfileString sets one,
// in a single replacement of the file: anything that stops the write (a
// failure, the process killed) leaves the file with all the old values or all
// the new ones.
bool writeProfileStrings(const std::string& path, std::string_view section, std::span<const ProfileValue> values);

}  // namespace tavelo::platform
TAVELO_API_END
