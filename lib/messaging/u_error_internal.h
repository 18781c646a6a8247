#pragma once
// The error unit's start-up step, run by the library's units (not exported).

#include <tavelo/messaging/u_error.h>

namespace tavelo::messaging {

// The unit's start-up step, once per process behind the unit's guard. Its
// shutdown step is empty: the messenger is never freed.
void ErrorUnitInitialization();

}  // namespace tavelo::messaging
