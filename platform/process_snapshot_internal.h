#pragma once
// The process snapshots' seams, for the library's own code and its tests (not
// exported).

#include <tavelo/platform/process_snapshot.h>

namespace tavelo::platform {

// How many snapshots are open now (for leak checks).
std::size_t openSnapshotCount() noexcept;

// Installs a source; nullptr puts /proc back. The caller keeps ownership.
void setProcessSnapshots(ProcessSnapshots* source) noexcept;

}  // namespace tavelo::platform
