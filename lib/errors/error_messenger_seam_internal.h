#pragma once
// What FErrLeave calls when no messenger is installed (not exported).

#include <tavelo/errors/error_messenger_seam.h>

namespace tavelo::errors {

// Called by FErrLeave when a report asks for the messenger while none is
// installed (the library was not started): says so once per process on
// standard error; the report itself goes to the log file.
//   libtavelo: a report for the error server found no error messenger
//   (startLibrary() not called?); reports go to the log file
void noteNoErrorMessenger() noexcept;

}  // namespace tavelo::errors
