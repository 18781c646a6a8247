#include "lib/buffer/local_heap.h"

#include <atomic>
#include <cstdlib>

namespace tavelo::buffer::heap {
namespace {

std::atomic<std::size_t> g_liveBlocks{0};
// Set by tests only (local_heap_faults.h). Relaxed: the hook is installed
// before the calls it is meant for, in the same thread or across a join.
std::atomic<FaultHook> g_faultHook{nullptr};
static_assert(std::atomic<FaultHook>::is_always_lock_free, "read on every allocation");

bool faultFires(HeapOp op) noexcept {
  const FaultHook hook = g_faultHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook(op);
}

}  // namespace

void* allocateBlock(std::size_t size) noexcept {
  if (size == 0 || faultFires(HeapOp::Allocate)) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

bool releaseBlock(void* block) noexcept {
  if (block == nullptr) return true;
  if (faultFires(HeapOp::Release)) return false;
  std::free(block);
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

std::size_t liveBlockCount() noexcept { return g_liveBlocks.load(std::memory_order_relaxed); }

FaultHook exchangeFaultHook(FaultHook hook) noexcept { return g_faultHook.exchange(hook, std::memory_order_relaxed); }

}  // namespace tavelo::buffer::heap
