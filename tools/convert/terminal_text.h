#pragma once
// Texts between the program's Windows-1252 and the terminal: the character set
// of the locale in force (after setlocale(LC_ALL, "")). What a character set
// cannot hold is written escaped, never as "?".
//
//   UTF-8 locale:  toTerminal("15,24 \x80") == "15,24 €";   a NUL byte shows as "␀"
//   C locale:      toTerminal("caf\xE9")    == "caf\\u{E9}"
//   UTF-8 locale:  utf8FromTerminal("1 000") == "1 000"      (any locale: UTF-8 out)
//   shownText("1\xE2\x80\xAF" "000") == "1\\u{202F}000"     (U+202F has no Windows-1252 byte)
//   shownText("1\x1B[2J\\")           == "1\\x1B[2J\\\\"     (shown, never acted on)

#include <string>
#include <string_view>

namespace tavelo::convert {

// A Windows-1252 text as the terminal shows it; what its character set cannot
// hold becomes \u{XXXX}.
std::string toTerminal(std::string_view cp1252);

// An argument in UTF-8. Bytes that are not text in the terminal's character
// set are kept as they are (and shown escaped later).
std::string utf8FromTerminal(std::string_view text);

// A user's UTF-8 text for a message, in Windows-1252: control characters (C0,
// DEL, C1) and bytes that are not UTF-8 as \xNN, the backslash as \\, and
// characters Windows-1252 cannot hold as \u{XXXX}.
std::string shownText(std::string_view utf8);

}  // namespace tavelo::convert
