#pragma once
// The conversions run on each key release in an amount field, over the texts of
// the window's five fields.
//
// The window copies its controls' texts into TEuroFields, runs a procedure and
// writes the texts back, also when the procedure throws: fields written before
// an error keep their new text.
//
// Every amount shown is the exact value rounded once to d decimals, half away
// from zero (see exact_amount.h): the rates stand for their decimals, the
// destination is amount * destination rate / main rate.
//
// With FFTaux = the stored 6.55957 and two decimals:
//   EdFrancs "100"     -> EdEuros "15.24"
//   EdFrancs "65596"   -> EdEuros "10000.05"
//   EdFrancs "10000000"-> EdEuros "1524490.17"
//   EdEuros  "1"       -> EdFrancs "6.56"
//   EdFrancs "1.2.3"   -> throws EConvertError, nothing written

#include <string>
#include <string_view>

#include "app/core/globale.h"
#include "app/number/exact_amount.h"

namespace tavelo {

struct TEuroFields {
  std::string EdFrancs;       // main-currency amount
  std::string EdEuros;        // euro amount
  std::string EdDevDest;      // destination amount (read-only for the user)
  std::string EdTaux;         // main-currency rate
  std::string SpinEdArrondi;  // number of decimals
};

// The number of decimals d: the integer in SpinEdArrondi's text, or 0 when it
// holds none; brought into the spin edit's range 0..12.
int DecimalsOf(const TEuroFields& fields);

// Main currency to euros (and destination).
void EdFrancsKeyUp(TEuroFields& fields, const TSettings& settings);
// Euros to main currency (and destination).
void EdEurosKeyUp(TEuroFields& fields, const TSettings& settings);
// Destination amount from an amount text in a currency of rate `amountRate`
// (kOneRate for euros): amount * DevDestTaux / amountRate, rounded once;
// nothing when DevDestTaux is zero.
void ShowDestAmount(std::string_view amount, const RateDecimal& amountRate, TEuroFields& fields,
                    const TSettings& settings);
// Empties EdFrancs, EdEuros and EdDevDest, in that order.
void ClearAmounts(TEuroFields& fields);

}  // namespace tavelo
