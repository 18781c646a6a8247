#pragma once
// Windows-1252 <-> UTF-8 at the program's boundaries.
//
// Inside the program every text is a string of single Windows-1252 bytes. Texts
// are converted here, and only here, where they meet Qt, a file a person edits or
// the terminal.
//
//   cp1252ToUtf8("\xE9t\xE9")   == "été"  (bytes C3 A9 74 C3 A9)
//   utf8ToCp1252("€ 5")         == "\x80 5"
//   utf8ToCp1252("日")          == "?"     (not in Windows-1252)

#include <optional>
#include <string>
#include <string_view>

#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

// Every byte maps to one Unicode character; the five bytes Windows-1252 leaves
// undefined (81 8D 8F 90 9D) map to the C1 control of the same number.
std::string cp1252ToUtf8(std::string_view cp1252);

// The symbol a text shown to a person puts where the text holds a NUL byte:
// U+2400 SYMBOL FOR NULL. Messages carry NUL bytes whole; a display marks them.
inline constexpr char32_t kShownNul = 0x2400;

// As cp1252ToUtf8, for a text a person reads: each NUL byte becomes kShownNul.
//   cp1252ToShownUtf8(std::string_view("'1\0" "5'", 5)) == "'1\u2400" "5'"
std::string cp1252ToShownUtf8(std::string_view cp1252);

// Decodes UTF-8; characters Windows-1252 cannot hold become '?'.
// Returns nullopt when the input is not valid UTF-8.
std::optional<std::string> utf8ToCp1252Strict(std::string_view utf8);

// As above, but input that is not valid UTF-8 is taken as Windows-1252 bytes
// already (a text carried over from an older system).
std::string utf8ToCp1252(std::string_view utf8);

// The Unicode code point of one Windows-1252 byte.
char32_t cp1252ToCodePoint(unsigned char byte);

// The Windows-1252 byte of a code point, or nullopt when it has none.
std::optional<unsigned char> codePointToCp1252(char32_t codePoint);

}  // namespace tavelo::platform
TAVELO_API_END
