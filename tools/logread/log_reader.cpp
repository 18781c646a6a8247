#include "tools/logread/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string_view>

#include "lib/errors/outcome_codes.h"
#include "platform/cp1252.h"
#include "platform/sys_io.h"

namespace tavelo::logread {
namespace {

namespace sys = platform::sys;
using errors::kErrorRecordSize;
using errors::TErrText;

// The five bytes Windows-1252 leaves undefined decode to C1 controls, which a
// terminal may act on: they are escaped like the C0 controls.
bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

std::string quoted(std::string_view cp1252) {
  std::string out = "\"";
  std::string plain;  // Windows-1252 run, converted as a whole
  auto flush = [&] {
    out += platform::cp1252ToUtf8(plain);
    plain.clear();
  };
  for (const char ch : cp1252) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      plain += '\\';
      plain += ch;
    } else if (isControl(c)) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      plain += hex;
    } else {
      plain += ch;
    }
  }
  flush();
  return out + "\"";
}

void addText(std::string& line, std::string& warnings, std::string_view label, const TErrText& text) {
  line += ' ';
  line += label;
  line += '=';
  line += quoted(text.view());
  if (text.length > errors::kTextCapacity) {
    warnings += " [length byte " + std::to_string(text.length) + " of " + std::string(label) +
                " is above 100]";
  }
}

}  // namespace

std::string formatRecord(const errors::TError& rec, std::size_t number) {
  std::string line = "#" + std::to_string(number);
  std::string warnings;
  addText(line, warnings, "exe", rec.ExeName);
  addText(line, warnings, "unit", rec.UnitName);
  if (rec.UnitNote.length != 0) addText(line, warnings, "unit_note", rec.UnitNote);
  addText(line, warnings, "class", rec.ClassName);
  if (rec.ObjectNote.length != 0) addText(line, warnings, "object_note", rec.ObjectNote);
  addText(line, warnings, "path", rec.Path);
  line += " code=" + std::to_string(rec.Code) + " sub=" + std::to_string(rec.SubCode);
  addText(line, warnings, "msg", rec.Msg);
  const std::string_view meaning = errors::describeOutcome(rec.Code, rec.SubCode);
  if (!meaning.empty()) line += " (" + std::string(meaning) + ")";
  return line + warnings;
}

int printLogFile(const char* path, std::ostream& out, std::ostream& err) {
  const std::string_view name = path;  // as the command line gave it
  // Without O_NONBLOCK, opening a named pipe would wait for a writer forever
  // before the check below could refuse it; reads of a regular file ignore it.
  const int fd = sys::openFile(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = fd < 0 ? errno : EINVAL;
    if (fd >= 0) sys::closeFile(fd);
    err << name << ": cannot read: "
        << (error == EINVAL ? "not a regular file" : std::strerror(error)) << '\n';
    return 1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size % kErrorRecordSize != 0) {
    sys::closeFile(fd);
    err << name << ": not an error log: " << size << " bytes is not a whole number of "
        << kErrorRecordSize << "-byte records (" << size / kErrorRecordSize << " whole, "
        << size % kErrorRecordSize << " bytes left over)\n";
    return 1;
  }
  // Only the records present when the file was measured: another program may
  // still be appending.
  int outputError = 0;
  for (std::size_t number = 1; number <= size / kErrorRecordSize; ++number) {
    errors::TError rec;
    if (sys::readAll(fd, &rec, sizeof rec) != static_cast<ssize_t>(sizeof rec)) {
      err << name << ": read failed at record " << number << '\n';
      sys::closeFile(fd);
      return 1;
    }
    errno = 0;
    out << formatRecord(rec, number) << '\n';
    if (!out) {
      outputError = errno;
      break;
    }
  }
  sys::closeFile(fd);
  // A listing that did not reach its reader (a full disk, a closed output) is
  // a failure, not an empty success.
  if (out) {
    errno = 0;
    if (!out.flush()) outputError = errno;
  }
  if (!out) {
    err << "tavelo-logread: cannot write the listing: "
        << (outputError != 0 ? std::strerror(outputError) : "output error") << '\n';
    return 1;
  }
  return 0;
}

}  // namespace tavelo::logread
