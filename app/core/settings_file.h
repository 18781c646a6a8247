#pragma once
// The settings file "Tavelo.ini", section "Param", in the per-user configuration
// directory.
//
//   LoadSettings(): reads LabelDevise, LabelDevDest, FFTaux, DevDestTaux into
//   Settings (defaults for missing keys); a rate is read with "." or "," as its
//   decimal mark, whichever the session that saved it used ("6,55957" and
//   "6.55957" both give 6.55957); a rate that does not parse either way or does
//   not fit a Real48 throws (EConvertError, EOverflow).
//   SaveSettings(): writes the four keys, in that order, as one replacement of
//   the file (all four or none); a refused write throws EIniFileException
//   "Unable to write to Tavelo.ini" and leaves the file as it was.

#include "app/core/globale.h"

namespace tavelo {

void LoadSettings();
void SaveSettings();

// The same on a given record (tests).
void LoadSettings(TSettings& settings);
void SaveSettings(const TSettings& settings);

}  // namespace tavelo
