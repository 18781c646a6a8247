/*
 * Runs the window's amount conversions on the copied field texts. Each key-up handler converts the
 * typed amount with ConvertedAmountText, passing the main rate and kOneRate in the order its
 * direction needs. ShowDestAmount then converts the same typed text to the destination currency.
 * DecimalsOf supplies the rounding for every call.
 */
#include "app/core/conversions.h"

#include <algorithm>
#include <cstdint>

#include "app/number/exact_amount.h"
#include "app/number/number_text.h"
#include "platform/decimal_separator.h"

namespace tavelo {
namespace {

constexpr int kMaxDecimals = 12;

}  // namespace

// "15" gives 12, "-3" gives 0, and text that is not an integer gives 0.
int DecimalsOf(const TEuroFields& fields) {
  std::int32_t decimals = 0;
  if (!TryParseInteger(fields.SpinEdArrondi, decimals)) return 0;
  return std::clamp<std::int32_t>(decimals, 0, kMaxDecimals);
}

void EdFrancsKeyUp(TEuroFields& fields, const TSettings& settings) {
  if (fields.EdFrancs.empty()) {
    ClearAmounts(fields);
    return;
  }
  const RateDecimal main = RateDecimalOf(settings.FFTaux);
  // Parses the amount and divides before anything is written.
  fields.EdEuros =
      ConvertedAmountText(fields.EdFrancs, kOneRate, main, DecimalsOf(fields), platform::decimalSeparator());
  // From the amount typed, not from the euro text just shown.
  ShowDestAmount(fields.EdFrancs, main, fields, settings);
}

void EdEurosKeyUp(TEuroFields& fields, const TSettings& settings) {
  // Unlike EdFrancsKeyUp, an empty euro field returns without clearing the other fields.
  if (fields.EdEuros.empty()) return;
  fields.EdFrancs = ConvertedAmountText(fields.EdEuros, RateDecimalOf(settings.FFTaux), kOneRate, DecimalsOf(fields),
                                        platform::decimalSeparator());
  // The euro amount as typed, read and parsed again.
  ShowDestAmount(fields.EdEuros, kOneRate, fields, settings);
}

void ShowDestAmount(std::string_view amount, const RateDecimal& amountRate, TEuroFields& fields,
                    const TSettings& settings) {
  const RateDecimal rate = RateDecimalOf(settings.DevDestTaux);
  // With zero digits in the destination rate, EdDevDest keeps its previous text.
  if (rate.digits == 0) return;
  // Computes amount * rate / amountRate, so an amount in euros passes kOneRate as the divisor.
  fields.EdDevDest = ConvertedAmountText(amount, rate, amountRate, DecimalsOf(fields), platform::decimalSeparator());
}

void ClearAmounts(TEuroFields& fields) {
  fields.EdFrancs.clear();
  fields.EdEuros.clear();
  fields.EdDevDest.clear();
}

}  // namespace tavelo
