#pragma once
// Fault injection into the system-call wrappers of sys_io_internal.h, for
// tests only (the testing target tavelo::testing): makes a chosen call fail
// with a chosen errno, as a full disk or a refused permission would.
//
//   FaultScope faults;                          // all cleared at the end of the scope
//   injectFault(Op::Write, ENOSPC, 2);          // the 3rd write from now fails with ENOSPC
//   writeAll(fd, data, 10);                     // success
//   writeAll(fd, data, 10);                     // success
//   writeAll(fd, data, 10);                     // error().code ENOSPC; the next one writes
//
// Each armed fault fires once. While any is armed the wrappers' fault hook is
// this switch's; clearFaults() puts back the hook that was there before.

#include "platform/sys_io_internal.h"

namespace tavelo::platform::sys {

// Makes the `skip`+1-th next call of `op` fail with `error`.
void injectFault(Op op, int error, int skip = 0);
void clearFaults();

// Clears injected faults at the end of a scope.
struct FaultScope {
  FaultScope() = default;
  ~FaultScope() { clearFaults(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace tavelo::platform::sys
