#pragma once
// Unit Main's process-wide window state.

#include <cstdint>

#include "app/core/currency_table.h"

namespace tavelo {

// 1 when the user applied a rate and label or chose a destination: closing asks to save.
extern std::uint8_t Modified;
// 1 after a key typed into the main-currency list: its next change is ignored once.
extern std::uint8_t ComboTyped;
// All zero until the window's first activation fills it.
extern TDeviseTable DeviseTable;

}  // namespace tavelo
