#include <tavelo/errors/trace.h>

#include <algorithm>
#include <cstring>

#include "lib/errors/error_messenger_seam_internal.h"
#include "lib/errors/log_file.h"

namespace tavelo::errors {
namespace {

constexpr std::size_t kMaxNameLength = 255;  // a name is passed as a short string
constexpr std::size_t kPathResetLimit = 254;
constexpr std::string_view kPathReset = "...";

// True when the messenger took the record; false sends it to the log file.
bool postToMessenger(const TError& err) noexcept {
  try {
    ErrorMessenger* messenger = errorMessenger();
    if (messenger == nullptr) {
      noteNoErrorMessenger();
      return false;
    }
    if (!messenger->linked()) return false;
    const std::span<std::byte> item = messenger->getErrItem();
    // An item too small for the whole record is no item at all.
    if (item.size() < kErrorRecordSize) return false;
    // Copied in full before the post tells the receiver the item is ready.
    std::memcpy(item.data(), &err, kErrorRecordSize);
    return messenger->postItem();
  } catch (...) {
    return false;
  }
}

}  // namespace

std::uint8_t FErrEnter(TPError err, std::string_view name) noexcept {
  if (err == nullptr) return 0;
  name = name.substr(0, std::min(name.size(), kMaxNameLength));
  if (err->Path.view().size() + name.size() > kPathResetLimit) err->Path.assign(kPathReset);
  const std::string_view path = err->Path.view();
  const auto saved = static_cast<std::uint8_t>(path.size());
  // Path + "\" + name, of which only the first 100 characters are kept.
  char joined[kTextCapacity + 1 + kMaxNameLength];
  std::memcpy(joined, path.data(), path.size());
  joined[path.size()] = '\\';
  if (!name.empty()) std::memcpy(joined + path.size() + 1, name.data(), name.size());
  err->Path.assign({joined, path.size() + 1 + name.size()});
  return saved;
}

void PErrReport(TPError err) noexcept {
  const bool posted = err->Route != RouteFile && postToMessenger(*err);
  if (!posted) FErrToFile(err);  // a failed write has shown its own box
}

}  // namespace tavelo::errors
