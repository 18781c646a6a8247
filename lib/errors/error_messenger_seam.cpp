#include "lib/errors/error_messenger_seam.h"

namespace tavelo::errors {
namespace {

ErrorMessenger* g_messenger = nullptr;  // all tracing runs on one thread

}  // namespace

ErrorMessenger* errorMessenger() noexcept { return g_messenger; }

void setErrorMessenger(ErrorMessenger* messenger) noexcept { g_messenger = messenger; }

}  // namespace tavelo::errors
