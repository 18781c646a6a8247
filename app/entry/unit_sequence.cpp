#include "app/entry/unit_sequence.h"

#include <utility>

#include "app/core/globale.h"

namespace tavelo::entry {
namespace {

void nothing() {}

// Unit Main's start-up step: nothing to do, behind its guard like every unit.
void MainInitialization() {
  static int initCount = 0;  // the unit's guard
  if (initCount++ != 0) return;
}

}  // namespace

UnitSequence::UnitSequence(std::vector<UnitSteps> units) : m_units(std::move(units)) {}

void UnitSequence::initialize() {
  for (const UnitSteps& unit : m_units) {
    try {
      unit.initialization();
    } catch (...) {
      finalize();
      throw;
    }
    ++m_started;
  }
}

void UnitSequence::finalize() noexcept {
  while (m_started > 0) {
    --m_started;
    try {
      m_units[m_started].finalization();
    } catch (...) {
      // A finalization has nothing to report to; the others still run.
    }
  }
}

std::vector<UnitSteps> ProgramUnits() {
  const std::span<const UnitSteps> library = lib::LibraryUnits();
  std::vector<UnitSteps> units(library.begin(), library.end());
  units.push_back({"Globale", &GlobaleInitialization, &nothing});
  units.push_back({"Main", &MainInitialization, &nothing});
  return units;
}

}  // namespace tavelo::entry
