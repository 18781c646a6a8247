#pragma once
// Where the program keeps its per-user settings.
//
// The per-user configuration directory is $XDG_CONFIG_HOME when it is set and
// absolute, else $HOME/.config (the password database's home when $HOME is unset
// or not absolute). Nothing here creates anything except ensureDirectory.
//
//   XDG_CONFIG_HOME=/tmp/x              -> configDirectory() == "/tmp/x"
//   XDG_CONFIG_HOME unset, HOME=/home/u -> configDirectory() == "/home/u/.config"
//   XDG_CONFIG_HOME=relative, HOME=/h   -> "/h/.config" (a relative value is ignored)
//   configFilePath("Tavelo.ini")        -> "/home/u/.config/Tavelo.ini"

#include <optional>
#include <string>
#include <string_view>

#include <tavelo/tavelo_export.h>
#include <tavelo/platform/result.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

// The directory, or nullopt when no absolute home can be found.
std::optional<std::string> configDirectory();

// `fileName` inside configDirectory(); a name that holds a '/' is taken as a
// path of its own. nullopt when there is no configuration directory.
std::optional<std::string> configFilePath(std::string_view fileName);

// Creates `path` and any missing parents with `mode` (0700 for configuration
// directories). Succeeds when it is a directory afterwards; fails with the
// errno of the step that failed otherwise (for example ENOTDIR when a regular
// file stands in the way).
Result<void> ensureDirectory(const std::string& path, unsigned mode = 0700) noexcept;

}  // namespace tavelo::platform
TAVELO_API_END
