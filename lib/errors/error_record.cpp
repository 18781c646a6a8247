#include <tavelo/errors/error_record.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/executable_name.h"

namespace tavelo::errors {
namespace {

// Stores `text` (first 100 characters) and zeroes the rest of the field, so
// that no earlier content (or stack garbage) travels with the record. `text`
// may lie in this very field.
void storeWhole(TErrText& field, std::string_view text) noexcept {
  field.assign(text);
  std::memset(field.chars + field.length, 0, kTextCapacity - field.length);
}

}  // namespace

void PErrInit(TPError err, std::string_view unitNote, std::string_view unitName) noexcept {
  if (err == nullptr) return;
  // The whole record is cleared but SubCode, which keeps its last value: a
  // record declared without initializer leaves no stack byte to a report.
  const std::uint16_t subCode = err->SubCode;
  std::memset(static_cast<void*>(err), 0, sizeof *err);
  err->SubCode = subCode;
  err->Active = 1;
  err->Trace = 0;
  err->Route = RouteFile;
  err->Code = 1;
  err->SubCodeRef = kSubCodeRef;
  err->UnitNote.assign(unitNote);
  try {
    err->ExeName.assign(platform::runningExecutableName());
  } catch (...) {
    // Out of memory for the name: the record stays usable and logs to "Unknow.LOG".
    err->ExeName.length = 0;
  }
  err->UnitName.assign(unitName);
}

void PErrInitObj(TPError unitErr, TPError err, std::string_view className, std::string_view objectNote,
                 std::uint8_t route) noexcept {
  if (err == nullptr) return;
  // Every byte but Active, Trace and SubCode (the owner's) is written: the
  // texts whole, the reserved bytes zero.
  err->Route = route;
  err->Code = 1;
  err->Reserved6[0] = err->Reserved6[1] = 0;
  err->SubCodeRef = kSubCodeRef;
  if (unitErr != nullptr) {
    storeWhole(err->UnitNote, unitErr->UnitNote.view());
    storeWhole(err->ExeName, unitErr->ExeName.view());
    storeWhole(err->UnitName, unitErr->UnitName.view());
  } else {
    storeWhole(err->UnitNote, {});
    storeWhole(err->ExeName, {});
    storeWhole(err->UnitName, {});
  }
  storeWhole(err->Path, {});
  storeWhole(err->ClassName, className);
  storeWhole(err->ObjectNote, objectNote);
  storeWhole(err->Msg, {});
  err->Reserved719 = 0;
}

}  // namespace tavelo::errors
