/*
 * Defines the process-wide settings and window state. Also holds the Globale unit's start-up step,
 * which resets Settings to its defaults before LoadSettings overwrites it from the file.
 */
#include "app/core/globale.h"

#include "app/core/currency_table.h"
#include "app/core/main_state.h"
#include "app/core/settings_file.h"

namespace tavelo {

TSettings Settings{};
std::uint8_t Modified = 0;
std::uint8_t ComboTyped = 0;
TDeviseTable DeviseTable{};

TSettings DefaultSettings() {
  TSettings settings;
  settings.LabelDevise = "FRENCH Francs";
  settings.LabelDevDest = "Destination Money";
  settings.FFTaux = kDeviseDefinitions[0].taux;
  settings.DevDestTaux = Real48{};
  return settings;
}

void GlobaleInitialization() {
  static int initCount = 0;  // the unit's guard
  // The count rises before the work, so a call after one whose LoadSettings threw also returns at
  // once.
  if (initCount++ != 0) return;
  Settings = DefaultSettings();
  LoadSettings();
}

}  // namespace tavelo
