#include "lib/errors/error_record.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/executable_name.h"

namespace tavelo::errors {

void PErrInit(TPError err, std::string_view unitNote, std::string_view unitName) noexcept {
  if (err == nullptr) return;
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
  err->Path.length = 0;
  err->ClassName.length = 0;
  err->ObjectNote.length = 0;
  err->Msg.length = 0;
}

void PErrInitObj(TPError unitErr, TPError err, std::string_view className, std::string_view objectNote,
                 std::uint8_t route) noexcept {
  if (err == nullptr) return;
  err->Route = route;
  err->Code = 1;
  err->SubCodeRef = kSubCodeRef;
  if (unitErr != nullptr) {
    err->UnitNote.assign(unitErr->UnitNote.view());
    err->ExeName.assign(unitErr->ExeName.view());
    err->UnitName.assign(unitErr->UnitName.view());
  } else {
    err->UnitNote.length = 0;
    err->ExeName.length = 0;
    err->UnitName.length = 0;
  }
  err->Path.length = 0;
  err->ClassName.assign(className);
  err->ObjectNote.assign(objectNote);
  err->Msg.length = 0;
}

}  // namespace tavelo::errors
