#pragma once
// TIniFile: the settings-file object over the private-profile service.
//
// A file name without a directory lives in the per-user configuration directory
// (platform/config_dir.h). Reads give the caller's default for a missing file,
// section or key and never create anything; the object reads the file once, at
// its first read, and answers every later read from those bytes. Each write
// replaces the file atomically (platform/profile_file.h); a refused write
// throws EIniFileException "Unable to write to <file name>" and leaves the file
// as it was.
//
//   TIniFile ini("Tavelo.ini");
//   ini.readString("Param", "FFTaux", "6.55957")  == "6.55957" when no file
//   ini.writeStrings("Param", {{"FFTaux", "1.5"}, {"DevDestTaux", "0"}})
//     -> both keys in one replacement: the file holds both or neither;
//        throws on a read-only file

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/profile_file.h"

namespace tavelo {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName);

  // Windows-1252 texts; the value after trimming and unquoting, at most 1023
  // characters.
  std::string readString(std::string_view section, std::string_view key, std::string_view defaultValue);
  // Several keys of one section written as one change of the file.
  void writeStrings(std::string_view section, std::span<const platform::ProfileValue> values);

  [[nodiscard]] const std::string& fileName() const { return m_fileName; }

 private:
  std::string m_fileName;
  std::optional<std::string> m_path;   // nullopt: no configuration directory
  std::optional<std::string> m_bytes;  // the file as first read; nullopt until then
  bool m_missing = false;              // the first read found no file
};

}  // namespace tavelo
