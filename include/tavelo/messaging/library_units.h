#pragma once
// The utility library's units, in the order their start-up steps run.
//
// Each step runs at most once per process, behind its unit's own guard; the
// program's entry runs the initializations in this order before the settings
// step and the finalizations in reverse order at shutdown.
//
// A program built on the library that has no start-up order of its own:
//
//   startLibrary();     // CharTables, SlotTable, U_BUFFER, ... U_Error
//   ...                 // open the application queue, use the library
//   stopLibrary();      // the finalizations, U_Error first

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <span>
#include <string_view>

TAVELO_API_BEGIN
namespace tavelo::lib {

struct UnitSteps {
  std::string_view name;
  void (*initialization)();  // never null
  void (*finalization)();    // never null
};

std::span<const UnitSteps> LibraryUnits();

// Runs every unit's initialization, in LibraryUnits() order; while started,
// nothing. A start after stopLibrary makes the library work again: the
// mapping server's object is asked for again, so receivers made afterwards
// are registered and announced.
void startLibrary();
// Runs every unit's finalization, in reverse order, and releases what the
// start opened (the mapping server's object, the session-bus connection);
// not started: nothing. Records the error messenger kept from a link cut by
// a peer and not yet answered for go to the log file first (u_error.h).
void stopLibrary();

}  // namespace tavelo::lib
TAVELO_API_END
