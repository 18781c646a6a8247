#pragma once
// Makes one allocation fail, so that a test can reach the branches that handle
// running out of memory. Linking failing_allocation.cpp replaces the global
// operator new and delete of the whole test program (over malloc and free).
//
//   failNextAllocation(sizeof(TCTaskList));   // the next new of that size throws
//   failNextAllocation();                     // the next new of any size throws

#include <cstddef>

namespace tavelo::testing {

inline constexpr std::size_t kAnySize = 0;

void failNextAllocation(std::size_t size = kAnySize);
// True while an armed failure has not fired yet.
bool allocationFailureArmed();

}  // namespace tavelo::testing
