#pragma once
// The quiet period's clock seam, for tests (not exported).

#include <tavelo/messaging/gest_msg.h>

namespace tavelo::messaging {

// The clock of the quiet period: the steady clock, unless a test installs its
// own (nullptr puts the steady clock back).
using MonotonicClock = std::chrono::steady_clock::time_point (*)() noexcept;
void setQuietPeriodClock(MonotonicClock clock) noexcept;

}  // namespace tavelo::messaging
