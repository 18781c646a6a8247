/*
 * Reads through a per-object cache: the first readString loads the file bytes once or records that
 * none were found, and later reads search those bytes. writeStrings drops the cache before
 * writing, so any read after a write attempt loads the file again.
 */
#include "app/core/ini_file.h"

#include <utility>

#include "app/number/exceptions.h"
#include "platform/config_dir.h"
#include "platform/profile_file.h"

namespace tavelo {

TIniFile::TIniFile(std::string fileName)
    : m_fileName(std::move(fileName)), m_path(platform::configFilePath(m_fileName)) {}

std::string TIniFile::readString(std::string_view section, std::string_view key, std::string_view defaultValue) {
  // m_missing stops a missing file or absent configuration directory from being retried on every
  // read.
  if (!m_bytes && !m_missing) {
    if (m_path) {
      if (platform::Result<std::string> bytes = platform::readProfileFile(*m_path)) m_bytes = std::move(bytes).value();
    }
    if (!m_bytes) m_missing = true;
  }
  if (!m_bytes) return std::string(defaultValue);
  auto value = platform::findProfileValue(*m_bytes, section, key);
  return value ? std::move(*value) : std::string(defaultValue);
}

void TIniFile::writeStrings(std::string_view section, std::span<const platform::ProfileValue> values) {
  // The next read sees the file as it is now, other writers' keys included.
  m_bytes.reset();
  m_missing = false;
  // A nullopt path counts as a refused write too.
  if (!m_path || !platform::writeProfileStrings(*m_path, section, values)) {
    throw EIniFileException::unableToWrite(m_fileName);
  }
}

}  // namespace tavelo
