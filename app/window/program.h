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
// display the program says so in one line on standard error and gives 1.
// SIGTERM, SIGINT and SIGHUP ask the window to close, as its close box does.

namespace tavelo::window {

inline constexpr const char* kApplicationTitle = "Tavelo for Windows 3.x or Win 95";

int runProgram(int argc, char** argv);

}  // namespace tavelo::window
