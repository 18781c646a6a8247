#pragma once
// The text of a private-profile (INI) file: sections of "key=value" lines.
//
// Texts at this interface are Windows-1252; the file's bytes are UTF-8. Each line
// is decoded on its own: a line that is not valid UTF-8 is taken as
// Windows-1252 bytes, and characters Windows-1252 cannot hold read as '?'.
//
// Reading
//   - section and key names match without regard to letter case;
//   - the value is the text after the first "=", blanks (space, tab) trimmed,
//     then one enclosing pair of '…' or "…" removed, then cut to 1023 characters;
//   - a missing section or key gives nullopt; "key=" gives the empty text;
//   - the first section of a name and the first key of a name in it win;
//   - lines end with LF, CRLF or a lone CR; a NUL byte ends a line's text; a
//     UTF-8 byte-order mark is skipped; lines starting with ';' or '#' are comments.
// Writing
//   - replaces the value of the key in place, or adds "key=value" after the
//     section's last key, or adds the section at the end of the file; every other
//     line keeps its bytes; new lines take the file's first line ending (LF in a
//     new file);
//   - a value with leading or trailing blanks, or one enclosed in a pair of
//     quotes, is written inside double quotes so that it reads back unchanged;
//     CR, LF and NUL in a value are written as blanks.
//
//   file = "[param]\r\nlabeldevise = 'Mark' \r\n"
//   findProfileValue(file, "Param", "LabelDevise")  == "Mark"
//   findProfileValue(file, "Param", "FFTaux")       == nullopt
//   withProfileValue(file, "Param", "FFTaux", "1.5")
//     == "[param]\r\nlabeldevise = 'Mark' \r\nFFTaux=1.5\r\n"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

// Longest value a read returns, in characters.
inline constexpr std::size_t kProfileValueMax = 1023;

// The value of `key` in `section`, or nullopt when either is missing.
std::optional<std::string> findProfileValue(std::string_view fileBytes, std::string_view section, std::string_view key);

// The bytes of the file with `key` in `section` set to `value`. Section and key
// names are plain names: no line breaks, no "]" in a section, no "=" in a key.
std::string withProfileValue(std::string_view fileBytes, std::string_view section, std::string_view key,
                             std::string_view value);

}  // namespace tavelo::platform
TAVELO_API_END
