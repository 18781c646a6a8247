#pragma once
// The user's regional decimal symbol, read through one seam.
//
// It is the decimal point of the process's LC_NUMERIC locale (the program's entry
// adopts the user's locale at start), as one Windows-1252 byte; "." when the
// locale sets none or one that is not a single Windows-1252 character.
//
//   LC_NUMERIC=C      -> '.'
//   LC_NUMERIC=fr_FR  -> ','

#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::platform {

// The symbol in force. Read from the locale on first use and kept.
char decimalSeparator();

// Reads the locale again (after the program changed its locale).
void refreshDecimalSeparator();

// Puts a fixed symbol in force, whatever the locale says (tests).
void setDecimalSeparator(char separator);

// Sets a symbol for one scope and puts the previous one back at its end.
class ScopedDecimalSeparator {
 public:
  explicit ScopedDecimalSeparator(char separator);
  ~ScopedDecimalSeparator();
  ScopedDecimalSeparator(const ScopedDecimalSeparator&) = delete;
  ScopedDecimalSeparator& operator=(const ScopedDecimalSeparator&) = delete;

 private:
  char m_previous;
};

}  // namespace tavelo::platform
TAVELO_API_END
