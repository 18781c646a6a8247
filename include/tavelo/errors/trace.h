#pragma once
// Bracketing a traced operation on its owner's error record.
//
// On entry FErrEnter appends "\" + the operation's name to Path and returns the
// length Path had; on every exit FErrLeave records the outcome, reports the
// record when it is to be reported, and cuts Path back to that length.
//
//   Path ""             FErrEnter(&rec, "FInit")      -> 0, Path "\FInit"
//   Path "\FInit"       FErrEnter(&rec, "_FInitFail") -> 6, Path "\FInit\_FInitFail"
//   FErrLeave(6, &rec, kCodeNotInitialized, kSubNotInitialized, "") -> &rec,
//     reported (Active, Code 3) with Path "\FInit\_FInitFail", then Path "\FInit"
//
// Reported when Active is 1 and either Code is not 0 or Trace is 1. The report
// goes to the error messenger when Route is not RouteFile and the messenger
// exists, is linked, gives an item and posts it; otherwise to the log file.
// Nothing here fails or throws: long names and messages are cut, a failed log
// write has shown its own message box.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <tavelo/errors/error_record.h>

TAVELO_API_BEGIN
namespace tavelo::errors {

// Appends "\" + name (the name cut to 255 characters) to Path, keeping its first
// 100 characters. When Path and the name together exceed 254 characters, Path is
// first reset to "...". Returns the length of Path before the append (after the
// reset). A null record gives 0.
//   Path of 98, name "abc"        -> 98, Path of 100 ending in "\a"
//   Path of 60, name of 200 chars -> 3,  Path "...\" + the name's first 96 chars
std::uint8_t FErrEnter(TPError err, std::string_view name) noexcept;

// Sets the length byte of Path; the characters are not touched. A length above
// 100 is taken as 100.
inline void PErrRestore(TPError err, std::uint8_t length) noexcept {
  if (err == nullptr) return;
  err->Path.length = std::min<std::uint8_t>(length, kTextCapacity);
}

// Reports the record: to the messenger as described above, else to the log file.
void PErrReport(TPError err) noexcept;

// Stores code, sub-code and the message's first 100 characters, reports the
// record as described above, restores Path to savedLength and returns err.
// Inline: most leaves report nothing, and every buffer operation leaves.
inline TPError FErrLeave(std::uint8_t savedLength, TPError err, std::uint8_t code, std::uint16_t subCode,
                         std::string_view msg) noexcept {
  if (err == nullptr) return nullptr;
  err->Code = code;
  err->SubCode = subCode;
  err->Msg.assign(msg);
  // The record is reported before Path is cut back, so it names the leaving procedure.
  if (err->Active != 0 && (err->Code != 0 || err->Trace != 0)) PErrReport(err);
  PErrRestore(err, savedLength);
  return err;
}

}  // namespace tavelo::errors
TAVELO_API_END
