#pragma once
// The eleven national currencies with their fixed euro rates (units per euro).
//
//   after FillDeviseTable(table): table[0] == {83 3A 58 FF E7 51, "FRENCH Francs"}
//                                 table[10].Label == "FINLAND Mark"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/number/real48.h"

namespace tavelo {

inline constexpr std::size_t kDeviseCount = 11;

struct TDeviseEntry {
  Real48 Taux;        // units of the currency per euro
  std::string Label;  // shown in both currency lists (at most 255 characters)
};

using TDeviseTable = std::array<TDeviseEntry, kDeviseCount>;

// One row of the built-in table.
struct DeviseDefinition {
  Real48 taux;                  // the Real48 nearest to the nominal rate
  std::string_view label;       // run-time label
  std::string_view designItem;  // the window's design-time list item
};

// The built-in table, in list order.
extern const std::array<DeviseDefinition, kDeviseCount> kDeviseDefinitions;

// Stores the eleven rates in index order, then the eleven labels.
void FillDeviseTable(TDeviseTable& table);

}  // namespace tavelo
