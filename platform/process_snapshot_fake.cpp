/*
 * Counts each take() call, including refused ones, then offers a copy of the set table, or EACCES
 * while unavailable.
 */
#include "platform/process_snapshot_fake.h"

#include <cerrno>

namespace tavelo::platform {

Result<std::vector<OfferedProcess>> FakeProcessSnapshots::take() {
  ++m_taken;
  try {
    if (m_unavailable) return SysError::withContext(EACCES, "cannot list /proc");
    return m_processes;
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

}  // namespace tavelo::platform
