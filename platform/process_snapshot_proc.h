#pragma once
// The running program's snapshot source: reads /proc.
//
// Offers the live processes of the caller's real user id that have a message
// queue open (found from the queue sockets in the user's queue directory,
// thread_messages.h), and those whose real user id and session id are the
// caller's (see process_snapshot.h). For the others the session is asked first,
// with one system call per process, so processes of other sessions cost
// nothing more; the status, thread directory and executable of those kept are
// read through a descriptor of their /proc directory, so a process id reused
// mid-scan is never mixed with another process. A process that ends during the
// scan is left out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tavelo/tavelo_export.h>
#include "platform/process_snapshot_internal.h"

namespace tavelo::platform {

class ProcProcessSnapshots final : public ProcessSnapshots {
 public:
  // A failure when /proc cannot be listed, or ENOMEM.
  Result<std::vector<OfferedProcess>> take() override;

 private:
  Result<std::vector<OfferedProcess>> scanProc();  // may throw (no memory)
};

// The Windows-1252 name of an executable from the target of its /proc/PID/exe
// link: its last part, without the " (deleted)" of a removed file.
//   "/usr/bin/sleep"               -> "sleep"
//   "/tmp/x/caf\xC3\xA9 (deleted)" -> "caf\xE9"
// Exported for tavelo-inspect, which names processes the same way.
TAVELO_API_BEGIN
std::string exeNameFromLink(std::string_view linkTarget);
TAVELO_API_END

}  // namespace tavelo::platform
