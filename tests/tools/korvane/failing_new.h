#pragma once
// A program-wide operator new that fails on request: every request of exactly
// `size` bytes made in thread `tid` throws std::bad_alloc until disarmed
// (size 0). Linked into one test program only; in a file of its own so that
// the compiler never pairs it with an inlined delete.

#include <sys/types.h>

#include <cstddef>

namespace tavelo::testing {

void failAllocations(std::size_t size, pid_t tid) noexcept;
// How many requests failed so far.
int failedAllocations() noexcept;

}  // namespace tavelo::testing
