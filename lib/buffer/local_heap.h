#pragma once
// The process heap as a local buffer uses it: its header block and one block
// per item. A failed allocation is reported as nullptr, never thrown, so that
// local set-up can turn it into outcome 8/3. Tests make a chosen allocation or
// release fail, as platform/sys_io does for file calls:
//
//   heap::FaultScope faults;
//   heap::injectFault(heap::HeapOp::Allocate, 2);  // the 3rd allocation fails
//   sut.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmLocal, perr);  // header + 1 item, then 8/3
//
//   allocateBlock(0)  -> nullptr (a size of 0 yields no block)
//   allocateBlock(10) -> a block of 10 bytes; releaseBlock(it) -> true

#include <cstddef>

namespace tavelo::buffer::heap {

enum class HeapOp { Allocate, Release, Count };

// A block of `size` bytes, or nullptr when none was obtained (also for size 0).
void* allocateBlock(std::size_t size) noexcept;
// Releases a block got from allocateBlock; nullptr is accepted. False when the
// release failed: the block then stays allocated.
bool releaseBlock(void* block) noexcept;
// Blocks allocated and not yet released, in this process.
std::size_t liveBlockCount() noexcept;

// Makes the `skip`+1-th next call of `op` fail (tests only).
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
