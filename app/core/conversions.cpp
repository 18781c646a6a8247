#include "app/core/conversions.h"

#include <algorithm>
#include <cstdint>

#include "app/core/checked_arith.h"
#include "app/core/number_text.h"
#include "app/core/real48.h"

namespace tavelo {
namespace {

constexpr int kMaxDecimals = 12;

// Amounts are shown with d decimals and at most d + 4 significant digits.
std::string AmountText(Extended value, int decimals) {
  return FixedText(value, decimals + 4, decimals);
}

}  // namespace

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
  const Extended main = ParseReal(fields.EdFrancs);
  const Extended euros = CheckedDivide(main, Real48ToExtended(settings.FFTaux));
  fields.EdEuros = AmountText(euros, DecimalsOf(fields));
  ShowDestAmount(euros, fields, settings);  // the unrounded quotient, not the text shown
}

void EdEurosKeyUp(TEuroFields& fields, const TSettings& settings) {
  if (fields.EdEuros.empty()) return;
  const Extended euros = ParseReal(fields.EdEuros);
  const Extended main = CheckedMultiply(euros, Real48ToExtended(settings.FFTaux));
  fields.EdFrancs = AmountText(main, DecimalsOf(fields));
  // The euro amount as typed, read and parsed again.
  ShowDestAmount(ParseReal(fields.EdEuros), fields, settings);
}

void ShowDestAmount(Extended euros, TEuroFields& fields, const TSettings& settings) {
  const Extended rate = Real48ToExtended(settings.DevDestTaux);
  if (rate == 0.0L) return;
  fields.EdDevDest = AmountText(CheckedMultiply(euros, rate), DecimalsOf(fields));
}

void ClearAmounts(TEuroFields& fields) {
  fields.EdFrancs.clear();
  fields.EdEuros.clear();
  fields.EdDevDest.clear();
}

}  // namespace tavelo
