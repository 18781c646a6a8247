#pragma once
// The program's units brought up in a fixed order and taken down in reverse.
//
//   UnitSequence units({{"A", initA, finA}, {"B", initB, finB}});
//   units.initialize();   // initA, initB
//   units.finalize();     // finB, finA
//
// When a step throws, the units already started are finalized in reverse order
// and the error goes on to the caller; finalize() then does nothing more:
//   initB throws -> finA runs, initialize() rethrows.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <tavelo/messaging/library_units.h>

namespace tavelo::entry {

using lib::UnitSteps;

class UnitSequence {
 public:
  explicit UnitSequence(std::vector<UnitSteps> units);
  ~UnitSequence() = default;
  UnitSequence(const UnitSequence&) = delete;
  UnitSequence& operator=(const UnitSequence&) = delete;

  void initialize();
  void finalize() noexcept;

  // How many units have started and are not finalized yet.
  [[nodiscard]] std::size_t started() const { return m_started; }

 private:
  std::vector<UnitSteps> m_units;
  std::size_t m_started = 0;
};

// The program's units in start-up order: the library's, then Globale (defaults
// and LoadSettings), then Main (nothing to do).
std::vector<UnitSteps> ProgramUnits();

}  // namespace tavelo::entry
