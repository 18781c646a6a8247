#include "lib/errors/error_record.h"

#include <algorithm>
#include <cstring>

#include "platform/executable_name.h"

namespace tavelo::errors {

std::string_view TErrText::view() const {
  return {chars, std::min<std::size_t>(length, kTextCapacity)};
}

void TErrText::assign(std::string_view text) {
  const std::size_t n = std::min(text.size(), kTextCapacity);
  std::memcpy(chars, text.data(), n);
  length = static_cast<std::uint8_t>(n);
}

// SubCodeRef keeps its 4 bytes, but a 64-bit address does not fit and would
// disclose the process layout to whoever reads a log file: it holds the offset
// of SubCode within the record instead, a value that "refers" to the field.
static constexpr std::uint32_t kSubCodeRef = offsetof(TError, SubCode);

void PErrInit(TPError err, std::string_view unitNote, std::string_view unitName) {
  err->Active = 1;
  err->Trace = 0;
  err->Route = RouteFile;
  err->Code = 1;
  err->SubCodeRef = kSubCodeRef;
  err->UnitNote.assign(unitNote);
  err->ExeName.assign(platform::runningExecutableName());
  err->UnitName.assign(unitName);
  err->Path.length = 0;
  err->ClassName.length = 0;
  err->ObjectNote.length = 0;
  err->Msg.length = 0;
}

void PErrInitObj(TPError unitErr, TPError err, std::string_view className,
                 std::string_view objectNote, std::uint8_t route) {
  err->Route = route;
  err->Code = 1;
  err->SubCodeRef = kSubCodeRef;
  // Copied through views: the source may be the same record.
  const TErrText unitNote = unitErr->UnitNote;
  const TErrText exeName = unitErr->ExeName;
  const TErrText unitName = unitErr->UnitName;
  err->UnitNote.assign(unitNote.view());
  err->ExeName.assign(exeName.view());
  err->UnitName.assign(unitName.view());
  err->Path.length = 0;
  err->ClassName.assign(className);
  err->ObjectNote.assign(objectNote);
  err->Msg.length = 0;
}

}  // namespace tavelo::errors
