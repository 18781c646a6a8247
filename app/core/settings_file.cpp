#include "app/core/settings_file.h"

#include "app/core/ini_file.h"
#include "app/core/short_string.h"
#include "app/number/number_text.h"
#include "app/number/real48.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

constexpr const char* kFileName = "Tavelo.ini";
constexpr const char* kSection = "Param";

// A stored rate carries the decimal mark of the session that saved it, which
// need not be this session's: the regional mark is tried first, then "." and
// ",". No text reads as a number under two marks with two values.
Extended ParseStoredRate(const std::string& text) {
  Extended value = 0;
  for (const char mark : {platform::decimalSeparator(), '.', ','}) {
    if (TryParseReal(text, mark, value)) return value;
  }
  return ParseReal(text);  // throws, quoting the text
}

}  // namespace

void LoadSettings(TSettings& settings) {
  TIniFile ini(kFileName);
  settings.LabelDevise = FirstChars(ini.readString(kSection, "LabelDevise", "FRENCH Francs"));
  settings.LabelDevDest = FirstChars(ini.readString(kSection, "LabelDevDest", "Destination Money"));
  // A rate that does not parse or does not fit a Real48 ends start-up; the file
  // is not repaired.
  const std::string ffDefault = GeneralText(6.55957L);
  ExtendedToReal48(ParseStoredRate(ini.readString(kSection, "FFTaux", ffDefault)), settings.FFTaux);
  const std::string destDefault = GeneralText(0.0L);
  ExtendedToReal48(ParseStoredRate(ini.readString(kSection, "DevDestTaux", destDefault)), settings.DevDestTaux);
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
