#pragma once
// The utility library's units, in the order their start-up steps run.
//
// Each step runs at most once per process, behind its unit's own guard; the
// program's entry runs the initializations in this order before the settings
// step and the finalizations in reverse order at shutdown.

#include <span>
#include <string_view>

namespace tavelo::lib {

struct UnitSteps {
  std::string_view name;
  void (*initialization)();  // never null
  void (*finalization)();    // never null
};

std::span<const UnitSteps> LibraryUnits();

}  // namespace tavelo::lib
