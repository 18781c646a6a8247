#pragma once
// The program's entry: start-up, the window's event loop, shutdown.
//
//   return tavelo::window::runProgram(argc, argv);
//
// Start-up: the Qt application (with the user's locale), the library's units,
// Globale (defaults, LoadSettings), Main; the application title; the window.
// The loop runs until the window has closed; then the units are finalized in
// reverse order and the result is 0. An error escaping start-up finalizes the
// units already started, shows the fatal report ("Application Error": a box on
// a display a person can see, standard error otherwise) and gives 1. Without any
// display, with an X display that does not answer within 5 s, or on a platform
// without a screen, the program says so in one line on standard error and
// gives 1.
// SIGTERM, SIGINT and SIGHUP: before the window exists, the start fails (any
// open box closed, result 1); then the first asks the window to close as its
// close box does (while the save question is open, the answer decides), and
// the second ends the program without asking or saving (result 0).

namespace tavelo::window {

inline constexpr const char* kApplicationTitle = "Tavelo for Windows 3.x or Win 95";

int runProgram(int argc, char** argv);

}  // namespace tavelo::window
