#pragma once
// Helpers for the error tracing tests: a private current directory, raw file
// bytes, records made to order.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tavelo/errors/error_record.h>
#include "tests/support/temporary_directory.h"

namespace tavelo::errors::testing {

using Bytes = std::vector<std::uint8_t>;

// Makes a fresh temporary directory the current directory for its lifetime.
class ScopedTempDir : public tavelo::testing::TemporaryDirectory {
 public:
  ScopedTempDir() : TemporaryDirectory("tavelo-errors") { enter(); }
};

inline bool runningAsRoot() { return ::geteuid() == 0; }

// The whole content of a file, or nullopt when it is not there.
inline std::optional<Bytes> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes bytesOf(const TError& rec) {
  Bytes bytes(sizeof rec);
  std::memcpy(bytes.data(), &rec, sizeof rec);
  return bytes;
}

inline TError filledRecord(std::uint8_t pattern) {
  TError rec;
  std::memset(static_cast<void*>(&rec), pattern, sizeof rec);
  return rec;
}

// Puts a short text (length byte, characters) at a literal offset of a byte image.
inline void putText(Bytes& image, std::size_t offset, std::string_view text) {
  image.at(offset) = static_cast<std::uint8_t>(text.size());
  std::memcpy(image.data() + offset + 1, text.data(), text.size());
}

// A text of `length` characters that shows where a cut fell: "abc…zabc…".
inline std::string sampleText(std::size_t length, char first = 'a') {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + i % 26);
  return text;
}

// An initialized record of executable "CALC.EXE", so it logs to "CALC.LOG".
inline TError calcRecord() {
  TError rec{};
  PErrInit(&rec, "", "U_TaskL");
  rec.ExeName.assign("CALC.EXE");
  return rec;
}

}  // namespace tavelo::errors::testing
