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
  // The four keys reach the file together: a save stopped half-way (a refused
  // write, the program killed) must not leave one currency's label beside
  // another's rate.
  const std::string ffTaux = GeneralText(Real48ToExtended(settings.FFTaux));
  const std::string destTaux = GeneralText(Real48ToExtended(settings.DevDestTaux));
  const platform::ProfileValue values[] = {{"LabelDevise", settings.LabelDevise},
                                           {"LabelDevDest", settings.LabelDevDest},
                                           {"FFTaux", ffTaux},
                                           {"DevDestTaux", destTaux}};
  TIniFile ini(kFileName);
  ini.writeStrings(kSection, values);
}

void LoadSettings() { LoadSettings(Settings); }

void SaveSettings() { SaveSettings(Settings); }

}  // namespace tavelo
