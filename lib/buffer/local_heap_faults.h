#pragma once
// Fault injection into the local heap of local_heap.h, for tests only (the
// testing target tavelo::testing): makes a chosen allocation or release fail.
//
//   heap::FaultScope faults;                        // all cleared at the end of the scope
//   heap::injectFault(heap::HeapOp::Allocate, 2);   // the 3rd allocation from now fails
//   sut.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);  // header + 1 item, then 8/3
//
// Each armed fault fires once. While any is armed the heap's fault hook is
// this switch's; clearFaults() puts back the hook that was there before.

#include "lib/buffer/local_heap.h"

namespace tavelo::buffer::heap {

// Makes the `skip`+1-th next call of `op` fail.
void injectFault(HeapOp op, int skip = 0) noexcept;
void clearFaults() noexcept;

// Clears injected faults at the end of a scope.
struct FaultScope {
  FaultScope() = default;
  ~FaultScope() { clearFaults(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace tavelo::buffer::heap
