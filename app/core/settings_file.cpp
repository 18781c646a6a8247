#include "app/core/settings_file.h"

#include "app/core/ini_file.h"
#include "app/core/number_text.h"
#include "app/core/real48.h"
#include "app/core/short_string.h"

namespace tavelo {
namespace {

constexpr const char* kFileName = "Tavelo.ini";
constexpr const char* kSection = "Param";

}  // namespace

void LoadSettings(TSettings& settings) {
  TIniFile ini(kFileName);
  settings.LabelDevise = FirstChars(ini.readString(kSection, "LabelDevise", "FRENCH Francs"));
  settings.LabelDevDest = FirstChars(ini.readString(kSection, "LabelDevDest", "Destination Money"));
  // A rate that does not parse or does not fit a Real48 ends start-up; the file
  // is not repaired.
  const std::string ffDefault = GeneralText(6.55957L);
  ExtendedToReal48(ParseReal(ini.readString(kSection, "FFTaux", ffDefault)), settings.FFTaux);
  const std::string destDefault = GeneralText(0.0L);
  ExtendedToReal48(ParseReal(ini.readString(kSection, "DevDestTaux", destDefault)),
                   settings.DevDestTaux);
}

void SaveSettings(const TSettings& settings) {
  // One write per key, in this order: a refused write stops here and the keys
  // before it stay written.
  TIniFile ini(kFileName);
  ini.writeString(kSection, "LabelDevise", settings.LabelDevise);
  ini.writeString(kSection, "LabelDevDest", settings.LabelDevDest);
  ini.writeString(kSection, "FFTaux", GeneralText(Real48ToExtended(settings.FFTaux)));
  ini.writeString(kSection, "DevDestTaux", GeneralText(Real48ToExtended(settings.DevDestTaux)));
}

void LoadSettings() { LoadSettings(Settings); }

void SaveSettings() { SaveSettings(Settings); }

}  // namespace tavelo
