#pragma once
// The currencies the command-line converter knows: the eleven of the window's
// table, the ten that joined the euro later, and the euro, named by their
// ISO 4217 codes or by their labels, with their official rates and the year
// each was replaced.
//
//   findCurrency("frf")            -> the French franc (table position 0)
//   findCurrency("German mark")    -> table position 2
//   findCurrency("HRK")            -> the Croatian kuna, 7.53450 per euro, 2023
//   findCurrency("EUR")            -> the euro (no table position)
//   findCurrency("XYZ")            -> nullopt

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/core/currency_table.h"
#include "app/number/real48.h"

namespace tavelo::convert {

struct Currency {
  std::string_view code;                // ISO 4217
  std::optional<std::size_t> position;  // in the window's table; its label and rate come from there
  std::string_view label;               // the others' label
  std::string_view rate;                // the others' official rate, units per euro
  int year;                             // the year the euro replaced it; 0 for the euro
};

inline constexpr std::size_t kLaterCount = 10;

// The table's currencies in table order, the later ones by year, then the euro.
inline constexpr std::array<Currency, kDeviseCount + kLaterCount + 1> kCurrencies = {{
    {"FRF", 0, {}, {}, 1999},
    {"BEF", 1, {}, {}, 1999},
    {"DEM", 2, {}, {}, 1999},
    {"ESP", 3, {}, {}, 1999},
    {"IEP", 4, {}, {}, 1999},
    {"ITL", 5, {}, {}, 1999},
    {"LUF", 6, {}, {}, 1999},
    {"NLG", 7, {}, {}, 1999},
    {"ATS", 8, {}, {}, 1999},
    {"PTE", 9, {}, {}, 1999},
    {"FIM", 10, {}, {}, 1999},
    {"GRD", std::nullopt, "GREEK Drachma", "340.750", 2001},
    {"SIT", std::nullopt, "SLOVENIAN Tolar", "239.640", 2007},
    {"CYP", std::nullopt, "CYPRUS Pound", "0.585274", 2008},
    {"MTL", std::nullopt, "MALTESE Lira", "0.429300", 2008},
    {"SKK", std::nullopt, "SLOVAK Koruna", "30.1260", 2009},
    {"EEK", std::nullopt, "ESTONIAN Kroon", "15.6466", 2011},
    {"LVL", std::nullopt, "LATVIAN Lats", "0.702804", 2014},
    {"LTL", std::nullopt, "LITHUANIAN Litas", "3.45280", 2015},
    {"HRK", std::nullopt, "CROATIAN Kuna", "7.53450", 2023},
    {"BGN", std::nullopt, "BULGARIAN Lev", "1.95583", 2026},
    {"EUR", std::nullopt, "euro", "1", 0},
}};

// The label shown for a currency.
std::string_view currencyLabel(const Currency& currency);

// Its rate in six bytes, as the window would store it.
Real48 currencyRate(const Currency& currency);

// The currency a name designates: a code or a label, in any letter case.
std::optional<Currency> findCurrency(std::string_view name);

}  // namespace tavelo::convert
