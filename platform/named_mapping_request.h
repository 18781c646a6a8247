#pragma once
// The check both the POSIX mappings and the test fake make of a
// createFileMapping request, so that they refuse the same requests the same
// way. Internal: not installed, not exported.
//
//   objectNameToCreate("U_ERRORVGErrMsg", 4096)  -> "/tavelo-1000-U_ERRORVGErrMsg" (uid 1000)
//   objectNameToCreate("", 4096)                 -> EINVAL
//   objectNameToCreate("x", 0)                   -> EINVAL

#include <tavelo/platform/result.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavelo::platform {

// The object name of a mapping to create: EINVAL for an empty name or a size
// of 0, ENAMETOOLONG for a name that does not fit.
Result<std::string> objectNameToCreate(std::string_view name, std::uint32_t size);

}  // namespace tavelo::platform
