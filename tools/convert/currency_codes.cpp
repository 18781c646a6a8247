/*
 * Finds a currency of kCurrencies by code or label, with only ASCII letters folded in case, and
 * gives its label and rate. Entries with a table position read both from kDeviseDefinitions; the
 * others parse their own rate text with '.' as the decimal mark.
 */
#include "tools/convert/currency_codes.h"

#include <algorithm>

#include "app/number/number_text.h"

namespace tavelo::convert {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

std::string_view currencyLabel(const Currency& currency) {
  return currency.position ? kDeviseDefinitions[*currency.position].label : currency.label;
}

Real48 currencyRate(const Currency& currency) {
  if (currency.position) return kDeviseDefinitions[*currency.position].taux;
  return NarrowToReal48(ParseReal(currency.rate, '.'));
}

std::optional<Currency> findCurrency(std::string_view name) {
  for (const Currency& currency : kCurrencies) {
    // The first match in table order is returned.
    if (sameIgnoringCase(name, currency.code) || sameIgnoringCase(name, currencyLabel(currency))) return currency;
  }
  return std::nullopt;
}

}  // namespace tavelo::convert
