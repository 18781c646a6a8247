#pragma once
// Reading an error log file for a person: one line per 720-byte record.
//
//   formatRecord(rec, 1) ==
//     #1 exe="tavelo" unit="U_TaskL" class="TCTaskList" path="\\FInit\\_FInitFail"
//        code=3 sub=1 msg="" (the object is not initialized)          (one line)
//
// Texts are quoted with C escapes (\\ \" \xNN for control bytes) and converted
// from Windows-1252 to UTF-8; notes are shown only when not empty. A length
// byte above 100 is never trusted: the text is read as its 100 characters and
// the line ends with a warning naming the field.

#include <cstddef>
#include <iosfwd>
#include <string>

#include "lib/errors/error_record.h"

namespace tavelo::logread {

// One record as one line (no line break).
std::string formatRecord(const errors::TError& rec, std::size_t number);

// Prints every record of the log file at `path` to `out`, one line each, and
// returns 0 once `out` has taken them all (it is flushed). A file that cannot be
// read, or is not a whole number of records, is refused with a message on `err`
// and nothing on `out`; an `out` that fails (a full disk, a closed output) gives
// "tavelo-logread: cannot write the listing: <reason>" on `err`; both return 1.
int printLogFile(const char* path, std::ostream& out, std::ostream& err);

}  // namespace tavelo::logread
