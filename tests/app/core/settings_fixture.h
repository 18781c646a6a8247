/*
 * The constructor fixes the decimal separator for the fixture's whole life. SetUp records the old
 * XDG_CONFIG_HOME and HOME before overriding them and sets the umask. TearDown calls
 * platform::sys::clearFaults and then puts the umask and both variables back. The helpers read and
 * write the settings file as raw bytes and test paths with lstat, so tests can compare exact
 * contents and still see dangling links.
 */
#pragma once
// A private configuration directory for settings tests: XDG_CONFIG_HOME points
// at <temp>/config (not created), HOME at <temp>/home, the decimal separator is
// "." and the umask 022; everything is put back afterwards.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/decimal_separator.h"
#include "platform/sys_io_faults.h"
#include "platform/sys_io_internal.h"
#include "tests/support/directory_listing.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::test_support {

class SettingsFixture : public ::testing::Test {
 protected:
  SettingsFixture() : m_separator('.') {}

  void SetUp() override {
    // m_root is already set here, because members are initialized in declaration order: m_tree,
    // then m_root. A root "<root>" gives "<root>/config/Tavelo.ini".
    m_configDir = m_root + "/config";
    m_file = m_configDir + "/Tavelo.ini";
    // The old values must be saved before setenv below replaces them, or TearDown could not
    // restore them.
    saveEnv("XDG_CONFIG_HOME", m_oldXdg);
    saveEnv("HOME", m_oldHome);
    ::setenv("XDG_CONFIG_HOME", m_configDir.c_str(), 1);
    ::setenv("HOME", (m_root + "/home").c_str(), 1);
    // umask returns the previous mask, which TearDown puts back.
    m_oldUmask = ::umask(022);
  }

  void TearDown() override {
    platform::sys::clearFaults();
    ::umask(m_oldUmask);
    restoreEnv("XDG_CONFIG_HOME", m_oldXdg);
    restoreEnv("HOME", m_oldHome);
  }

  // A missing file gives "": the unopened stream's buffer yields end-of-file at once.
  std::string fileBytes() const {
    std::ifstream in(m_file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Only one level is made, since the root already exists. A failure because the directory exists
  // is ignored. Under umask 022 it stays 0700. The temporary stream flushes and closes at the end
  // of the statement.
  void writeFile(const std::string& bytes) const {
    ::mkdir(m_configDir.c_str(), 0700);
    std::ofstream(m_file, std::ios::binary) << bytes;
  }

  // lstat does not follow a symlink, so a link counts as existing even when its target is missing.
  static bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  static std::vector<std::string> namesIn(const std::string& dir) { return testing::namesIn(dir); }

  tavelo::testing::TemporaryDirectory m_tree{"tavelo-settings"};
  std::string m_root = m_tree.string();
  std::string m_configDir;
  std::string m_file;

 private:
  // An unset variable leaves the slot empty, so restoreEnv unsets it instead of setting it to an
  // empty string.
  static void saveEnv(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void restoreEnv(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  platform::ScopedDecimalSeparator m_separator;
  std::optional<std::string> m_oldXdg;
  std::optional<std::string> m_oldHome;
  mode_t m_oldUmask = 0;
};

}  // namespace tavelo::test_support
