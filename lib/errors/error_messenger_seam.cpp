#include "lib/errors/error_messenger_seam_internal.h"

#include <unistd.h>

#include <string_view>

#include "platform/sys_io_internal.h"

namespace tavelo::errors {
namespace {

ErrorMessenger* g_messenger = nullptr;  // all tracing runs on one thread

}  // namespace

ErrorMessenger* errorMessenger() noexcept { return g_messenger; }

void setErrorMessenger(ErrorMessenger* messenger) noexcept { g_messenger = messenger; }

void noteNoErrorMessenger() noexcept {
  static bool said = false;
  if (said) return;
  said = true;
  static constexpr std::string_view kNote =
      "libtavelo: a report for the error server found no error messenger (startLibrary() not called?); "
      "reports go to the log file\n";
  // Its result ignored: a note that cannot be written changes nothing.
  static_cast<void>(platform::sys::writeAll(STDERR_FILENO, kNote.data(), kNote.size()));
}

}  // namespace tavelo::errors
