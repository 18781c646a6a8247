#include "tools/logread/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string_view>
#include <utility>

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/platform/unique_fd.h>
#include "platform/sys_io_internal.h"

namespace tavelo::logread {
namespace {

namespace sys = platform::sys;
using errors::kErrorRecordSize;

}  // namespace

int printLogFile(const char* path, std::ostream& out, std::ostream& err) {
  const std::string_view name = path;  // as the command line gave it
  // Without O_NONBLOCK, opening a named pipe would wait for a writer forever
  // before the check below could refuse it; reads of a regular file ignore it.
  platform::Result<sys::UniqueFd> opened = sys::openFile(path, O_RDONLY | O_NONBLOCK);
  sys::UniqueFd file = opened ? std::move(*opened) : sys::UniqueFd();
  const int fd = file.get();
  struct stat info {};
  if (!file || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = !file ? opened.error().code : EINVAL;
    err << name << ": cannot read: " << (error == EINVAL ? "not a regular file" : std::strerror(error)) << '\n';
    return 1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size % kErrorRecordSize != 0) {
    err << name << ": not an error log: " << size << " bytes is not a whole number of " << kErrorRecordSize
        << "-byte records (" << size / kErrorRecordSize << " whole, " << size % kErrorRecordSize
        << " bytes left over)\n";
    return 1;
  }
  // Only the records present when the file was measured: another program may
  // still be appending.
  int outputError = 0;
  for (std::size_t number = 1; number <= size / kErrorRecordSize; ++number) {
    errors::TError rec;
    if (const platform::Result<std::size_t> got = sys::readAll(fd, &rec, sizeof rec); !got || *got != sizeof rec) {
      err << name << ": read failed at record " << number << '\n';
      return 1;
    }
    errno = 0;
    out << formatRecord(rec, number) << '\n';
    if (!out) {
      outputError = errno;
      break;
    }
  }
  file.reset();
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
