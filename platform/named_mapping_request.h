#pragma once
// The check both the POSIX mappings and the test fake make of a
// createFileMapping request, so that they refuse the same requests the same
// way. Internal: not installed, not exported.
//
//   objectNameToCreate("U_ERRORVGErrMsg", 4096)  -> "/tavelo-1000-U_ERRORVGErrMsg" (uid 1000)
//   objectNameToCreate("", 4096)                 -> nullopt, errno EINVAL
//   objectNameToCreate("x", 0)                   -> nullopt, errno EINVAL

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo::platform {

// The object name of a mapping to create, or nullopt with errno set: EINVAL
// for an empty name or a size of 0, ENAMETOOLONG for a name that does not fit.
std::optional<std::string> objectNameToCreate(std::string_view name, std::uint32_t size);

}  // namespace tavelo::platform
