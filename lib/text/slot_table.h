#pragma once
// The text utilities' table of five slot records, cleared at start-up.

#include <array>
#include <cstdint>

#include <tavelo/tavelo_export.h>

TAVELO_API_BEGIN
namespace tavelo::text {

struct TSlotRecord {
  std::array<std::uint8_t, 8> Lead;  // leading field: start-up clears its first byte only
  std::uint8_t Flag;
  std::int32_t Value;
};

// Records 1 to 5 are SlotTable[0] to SlotTable[4].
extern std::array<TSlotRecord, 5> SlotTable;

// The slot table unit's start-up step: clears the three fields of each record, once.
void SlotTableInitialization();

}  // namespace tavelo::text
TAVELO_API_END
