#pragma once
// A snapshot source for tests: offers the table it was given.
//
//   FakeProcessSnapshots fake;
//   fake.setProcesses({{.processId = 9, .exeFile = "B.EXE", .threadIds = {12, 9}},
//                      {.processId = 4, .exeFile = "A.EXE", .threadIds = {}}});
//   setProcessSnapshots(&fake);
//   // a snapshot lists A.EXE (4, no thread), then B.EXE (9) with threads 9, 12
//   fake.setUnavailable(true);      // snapshots can no longer be taken
//   fake.snapshotsTaken();          // how many snapshots were asked for
//   setProcessSnapshots(nullptr);

#include <vector>

#include "platform/process_snapshot_internal.h"

namespace tavelo::platform {

class FakeProcessSnapshots final : public ProcessSnapshots {
 public:
  Result<std::vector<OfferedProcess>> take() override;

  void setProcesses(std::vector<OfferedProcess> processes) { m_processes = std::move(processes); }
  // While true, take() fails with EACCES, as when /proc cannot be listed.
  void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
  [[nodiscard]] int snapshotsTaken() const { return m_taken; }

 private:
  std::vector<OfferedProcess> m_processes;
  bool m_unavailable = false;
  int m_taken = 0;
};

}  // namespace tavelo::platform
