#pragma once
// The error unit's start-up step, run by the library's units (not exported).

#include <tavelo/messaging/u_error.h>

namespace tavelo::messaging {

// The unit's start-up step, once per process behind the unit's guard.
void ErrorUnitInitialization();
// Its shutdown step (stopLibrary's first): the messenger is never freed, but
// the records it kept from a link dropped by a cut, whose answers have not
// come, go to the log file now (VGErrMsg->settleUntaken()) rather than be lost
// with the program. One the error server took may then be in both logs.
void ErrorUnitFinalization();

}  // namespace tavelo::messaging
