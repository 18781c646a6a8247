#pragma once
// Unit Globale: the settings record the settings file keeps and the window shows.

#include <string>

#include "app/number/real48.h"

namespace tavelo {

struct TSettings {
  std::string LabelDevise;   // label of the main currency (at most 255 characters)
  std::string LabelDevDest;  // label of the destination currency
  Real48 FFTaux;             // main currency units per euro
  Real48 DevDestTaux;        // destination units per euro; zero = none chosen
};

// The process-wide record.
extern TSettings Settings;

// Start values: "FRENCH Francs", "Destination Money", the stored 6.55957, zero.
TSettings DefaultSettings();

// Unit Globale's start-up step: the defaults, then LoadSettings. Runs at most
// once per process; an error from LoadSettings propagates (start-up then ends).
void GlobaleInitialization();

}  // namespace tavelo
