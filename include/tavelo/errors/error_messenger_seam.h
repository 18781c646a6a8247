#pragma once
// The seam through which FErrLeave hands a report to the error messenger.
//
// The error messenger (VGErrMsg) carries records to the error server through a
// shared buffer. While none is installed, FErrLeave writes every report to the
// log file. The messenger installs itself once it exists, and tests install a
// fake one:
//
//   class FakeMessenger final : public errors::ErrorMessenger { ... };
//   FakeMessenger fake;
//   errors::setErrorMessenger(&fake);     // FErrLeave may now route to it
//   errors::setErrorMessenger(nullptr);   // no messenger again
//
// FErrLeave catches whatever an implementation throws and logs to the file.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <cstddef>
#include <span>

TAVELO_API_BEGIN
namespace tavelo::errors {

class ErrorMessenger {
 public:
  virtual ~ErrorMessenger() = default;
  // _Linked: true once the messenger is linked to an error receiver's buffer.
  [[nodiscard]] virtual bool linked() const = 0;
  // FGetErrItem: a free item of the linked buffer, or an empty span when none
  // can be had. While an item is held it answers that same item.
  virtual std::span<std::byte> getErrItem() = 0;
  // FPostItem: sends the held item and notifies the receiver; false when the
  // item was not sent.
  virtual bool postItem() = 0;
};

// The messenger in force, or nullptr while none exists.
ErrorMessenger* errorMessenger() noexcept;
// Installs the messenger; nullptr removes it. The caller keeps ownership.
void setErrorMessenger(ErrorMessenger* messenger) noexcept;

}  // namespace tavelo::errors
TAVELO_API_END
