#pragma once
// The names in a directory, for tests that check which files a write left behind.

#include <dirent.h>

#include <string>
#include <vector>

namespace tavelo::testing {

// The entry names of `dir`, "." and ".." left out; empty when it cannot be read.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  return names;
}

}  // namespace tavelo::testing
