#pragma once
// The currencies the command-line converter knows: the euro and the eleven of
// the built-in table, named by their ISO 4217 codes or by the table's labels.
//
//   findCurrency("frf")            -> the French franc (table position 0)
//   findCurrency("German mark")    -> table position 2
//   findCurrency("EUR")            -> the euro (no table position)
//   findCurrency("XYZ")            -> nullopt

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/core/currency_table.h"

namespace tavelo::convert {

struct Currency {
  std::string_view code;                // ISO 4217
  std::optional<std::size_t> position;  // in the currency table; none for the euro
};

// The table's currencies in table order, then the euro.
inline constexpr std::array<Currency, kDeviseCount + 1> kCurrencies = {{
    {"FRF", 0}, {"BEF", 1}, {"DEM", 2}, {"ESP", 3}, {"IEP", 4}, {"ITL", 5},
    {"LUF", 6}, {"NLG", 7}, {"ATS", 8}, {"PTE", 9}, {"FIM", 10}, {"EUR", std::nullopt},
}};

// The label shown for a currency: the table's label, "euro" for the euro.
std::string_view currencyLabel(const Currency& currency);

// The currency a name designates: a code or a label, in any letter case.
std::optional<Currency> findCurrency(std::string_view name);

}  // namespace tavelo::convert
