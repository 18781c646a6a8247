#include "platform/process_snapshot_fake.h"

namespace tavelo::platform {

std::optional<std::vector<OfferedProcess>> FakeProcessSnapshots::take() {
  ++m_taken;
  if (m_unavailable) return std::nullopt;
  return m_processes;
}

}  // namespace tavelo::platform
