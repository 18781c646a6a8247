#pragma once
// Texts between the program's Windows-1252 and the terminal: the character set
// of the locale in force (after setlocale(LC_ALL, "")).
//
//   UTF-8 locale:  toTerminal("15,24 \x80") == "15,24 €";   a NUL byte shows as "␀"
//   C locale:      toTerminal("caf\xE9")    == "caf?"      (ASCII cannot hold é)
//   UTF-8 locale:  fromTerminal("Mark ALLEMAND é") == "Mark ALLEMAND \xE9"
//   escapeControls("1\x1B[2J") == "1\\x1B[2J"               (shown, never acted on)

#include <string>
#include <string_view>

namespace tavelo::convert {

// A Windows-1252 text as the terminal shows it; what its character set cannot
// hold becomes "?".
std::string toTerminal(std::string_view cp1252);

// A text from the command line in Windows-1252; characters outside it become
// "?", and bytes that are not text in the terminal's character set are kept as
// Windows-1252 bytes.
std::string fromTerminal(std::string_view text);

// A user's Windows-1252 text for a message: control bytes (C0, DEL and the five
// bytes Windows-1252 leaves undefined, which decode to C1 controls) as \xNN and
// the backslash as \\, so that a terminal shows them instead of acting on them.
std::string escapeControls(std::string_view cp1252);

}  // namespace tavelo::convert
