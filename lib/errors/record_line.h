#pragma once
// An error record as one line for a person, as tavelo-logread and
// tavelo-errserver print it.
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
#include <string>

#include <tavelo/errors/error_record.h>
#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::errors {

// One record as one line (no line break).
std::string formatRecord(const TError& rec, std::size_t number);

}  // namespace tavelo::errors
TAVELO_API_END
