#pragma once
// A fresh directory for a test, removed with everything in it when the object
// goes. Made by mkdtemp under /tmp (not $TMPDIR: some tests put sockets in it,
// whose paths have a short limit), so its name is one no other run has and its
// mode is 0700 unless asked otherwise.
//
//   TemporaryDirectory dir("tavelo-settings");   // /tmp/tavelo-settings-Ab12Cd, mode 0700
//   std::ofstream(dir.path() / "Tavelo.ini") << "[Fonts]\n";
//   TemporaryDirectory shared("tavelo-snapshot", std::filesystem::perms(0755));
//   TemporaryDirectory here("tavelo-errors");
//   here.enter();                                // the current directory until `here` goes
//
// Removal first gives the owner back every permission on the directories
// inside, so a test that made one read-only leaves nothing behind. A directory
// that cannot be made throws std::runtime_error.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tavelo::testing {

// Removes `root` and everything under it, whatever permissions a test left;
// never throws.
inline void removeTree(const std::filesystem::path& root) noexcept {
  namespace fs = std::filesystem;
  std::error_code ignored;
  try {
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator it(root, ignored), end; it != end; it.increment(ignored)) {
      // Before the iterator goes down into it.
      if (it->symlink_status(ignored).type() == fs::file_type::directory) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
  } catch (...) {
    // Out of memory for a path: remove what can be removed.
  }
  fs::remove_all(root, ignored);
}

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view name = "tavelo-test",
                              std::optional<std::filesystem::perms> mode = std::nullopt) {
    std::string pattern = "/tmp/" + std::string(name) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern + " failed");
    m_path = pattern;
    if (mode) std::filesystem::permissions(m_path, *mode);
  }
  ~TemporaryDirectory() {
    if (m_previous) {
      std::error_code ignored;
      std::filesystem::current_path(*m_previous, ignored);
    }
    removeTree(m_path);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  // The path as text, for the C calls and string concatenations of tests.
  [[nodiscard]] std::string string() const { return m_path.string(); }

  // Makes it the current directory; the one before comes back when the
  // object goes.
  void enter() {
    if (!m_previous) m_previous = std::filesystem::current_path();
    std::filesystem::current_path(m_path);
  }

 private:
  std::filesystem::path m_path;
  std::optional<std::filesystem::path> m_previous;
};

}  // namespace tavelo::testing
