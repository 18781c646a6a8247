#include "lib/errors/log_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "lib/errors/short_text.h"
#include "platform/message_boxes.h"
#include "platform/sys_io.h"

namespace tavelo::errors {
namespace {

namespace sys = platform::sys;

void showBox(std::string_view text) noexcept {
  try {
    platform::messageBoxes().showPlain(text);
  } catch (...) {
    // A box that cannot be shown must not turn a log failure into a crash.
  }
}


}  // namespace

LogFileName logFileName(const TError& err) noexcept {
  LogFileName name;
  const std::string_view exe = err.ExeName.view();
  if (exe.empty()) {
    std::memcpy(name.chars.data(), kUnknownLogName.data(), kUnknownLogName.size());
    name.length = kUnknownLogName.size();
    return name;
  }
  std::array<std::uint8_t, 256> text{};
  text[0] = static_cast<std::uint8_t>(exe.size());
  std::memcpy(text.data() + 1, exe.data(), exe.size());
  // At most 100 characters + ".LOG": never refused at capacity 256.
  ForceExt(text, static_cast<std::uint16_t>(text.size()), kLogExtension);
  name.length = text[0];
  std::transform(text.begin() + 1, text.begin() + 1 + text[0], name.chars.begin(),
                 [](std::uint8_t c) { return c == '/' || c == '\0' ? '_' : static_cast<char>(c); });
  return name;
}

bool FErrToFile(TPError err) noexcept {
  if (err == nullptr) return false;
  const LogFileName name = logFileName(*err);

  // Opens an existing file for update or creates it; never truncates.
  const int fd = sys::openFile(name.c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) {
    showBox(kMsgCannotCreateLog);
    return false;
  }
  // Positioning and write under an exclusive lock: another program appending at
  // the same moment waits instead of writing over this record.
  off_t end = -1;
  if (sys::lockFile(fd, true) == 0) end = sys::seekFile(fd, 0, SEEK_END);
  const off_t at = end - end % static_cast<off_t>(kErrorRecordSize);
  if (end < 0 || (at != end && sys::seekFile(fd, at, SEEK_SET) != at)) {
    sys::closeFile(fd);  // before the box: no lock is held while it waits for the user
    showBox(kMsgCannotCreateLog);
    return false;
  }
  if (sys::writeAll(fd, err, kErrorRecordSize) != static_cast<ssize_t>(kErrorRecordSize)) {
    // A short write (full disk, size limit) would leave a partial record for the
    // reader; cut the file back to its whole records. Best effort.
    sys::truncateFile(fd, at);
    sys::closeFile(fd);
    showBox(kMsgCannotWriteLog);
    return false;
  }
  // The close releases the lock: no unlock call, one system call less per record.
  // A failed close can mean the data never reached the file (network file systems).
  if (sys::closeFile(fd) != 0) {
    showBox(kMsgCannotWriteLog);
    return false;
  }
  return true;
}

}  // namespace tavelo::errors
