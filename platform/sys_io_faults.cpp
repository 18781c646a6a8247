/*
 * Arms at most one fault per Op in a table; injectFault also installs fires as the wrappers' hook,
 * saving the previous hook, and clearFaults empties the table and restores that hook.
 */
#include "platform/sys_io_faults.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include "platform/sys_io_internal.h"

namespace tavelo::platform::sys {
namespace {

struct Fault {
  int error = 0;  // 0 = none armed
  // Calls let through before the fault fires: with skip 2, the third call fails.
  int skip = 0;
};

std::array<Fault, static_cast<std::size_t>(Op::Count)> g_faults{};
// The hook before ours, while ours is installed.
std::optional<FaultHook> g_previous;

bool fires(Op op) {
  Fault& fault = g_faults[static_cast<std::size_t>(op)];
  if (fault.error == 0) return false;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  errno = fault.error;
  fault.error = 0;
  return true;
}

}  // namespace

void injectFault(Op op, int error, int skip) {
  g_faults[static_cast<std::size_t>(op)] = Fault{error, skip};
  // Only the first injection saves the hook, so a later injection never saves fires itself.
  if (!g_previous) g_previous = exchangeFaultHook(&fires);
}

void clearFaults() {
  g_faults.fill(Fault{});
  if (g_previous) {
    exchangeFaultHook(*g_previous);
    g_previous.reset();
  }
}

}  // namespace tavelo::platform::sys
