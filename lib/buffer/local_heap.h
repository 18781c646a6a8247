#pragma once
// The process heap as a local buffer uses it: its header block and one block
// per item. A failed allocation is reported as nullptr, never thrown, so that
// local set-up can turn it into outcome 8/3.
//
//   allocateBlock(0)  -> nullptr (a size of 0 yields no block)
//   allocateBlock(10) -> a block of 10 bytes; releaseBlock(it) -> true
//
// Tests make a chosen allocation or release fail with the fault switch of
// lib/buffer/local_heap_faults.h (testing target only), as
// platform/sys_io_faults.h does for file calls.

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

// The seam a test's fault switch uses: asked before each allocation and
// release, a hook that answers true makes that call fail. The program
// installs none, and then each call costs one test of a null pointer.
using FaultHook = bool (*)(HeapOp op) noexcept;
// Installs `hook` (nullptr: none) and returns the one before, to be put back.
FaultHook exchangeFaultHook(FaultHook hook) noexcept;

}  // namespace tavelo::buffer::heap
