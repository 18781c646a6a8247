#include "lib/text/slot_table.h"

namespace tavelo::text {

std::array<TSlotRecord, 5> SlotTable{};

void SlotTableInitialization() {
  static int initCount = 0;  // the unit's guard
  if (initCount++ != 0) return;
  for (TSlotRecord& record : SlotTable) {
    record.Lead[0] = 0;  // only the first byte of the leading field is cleared
    record.Flag = 0;
    record.Value = 0;
  }
}

}  // namespace tavelo::text
