#pragma once
// Reading an error log file for a person: one line per 720-byte record, in
// the format of errors::formatRecord (lib/errors/record_line.h).

#include <cstddef>
#include <iosfwd>
#include <string>

#include <tavelo/errors/error_record.h>
#include "lib/errors/record_line.h"

namespace tavelo::logread {

// The line format moved into the library; this name stays until the error
// server includes lib/errors/record_line.h itself.
using errors::formatRecord;

// Prints every record of the log file at `path` to `out`, one line each, and
// returns 0 once `out` has taken them all (it is flushed). A file that cannot be
// read, or is not a whole number of records, is refused with a message on `err`
// and nothing on `out`; an `out` that fails (a full disk, a closed output) gives
// "tavelo-logread: cannot write the listing: <reason>" on `err`; both return 1.
int printLogFile(const char* path, std::ostream& out, std::ostream& err);

}  // namespace tavelo::logread
