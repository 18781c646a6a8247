#pragma once
// The running executable's file name, taken from the running process itself.
//
//   started as /usr/local/bin/tavelo -> *runningExecutablePath() == "/usr/local/bin/tavelo"
//                                       runningExecutableName() == "tavelo"

#include <string>
#include <string_view>

#include <tavelo/platform/result.h>
#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

// Full path of the running executable (Windows-1252 bytes as the file system
// gives them); a failure when the system cannot tell.
Result<std::string> runningExecutablePath() noexcept;

// The file name of the running executable without its directory, for the
// texts that name the program; empty when the path cannot be read.
std::string runningExecutableName();

// The part of a path after its last '/'.
std::string_view fileNamePart(std::string_view path);

}  // namespace tavelo::platform
TAVELO_API_END
