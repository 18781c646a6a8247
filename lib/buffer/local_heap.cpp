#include "lib/buffer/local_heap.h"

#include <array>
#include <atomic>
#include <cstdlib>

namespace tavelo::buffer::heap {
namespace {

constexpr int kNoFault = -1;

// Calls of each operation still to pass before the armed fault fires.
std::array<std::atomic<int>, static_cast<std::size_t>(HeapOp::Count)> g_faultSkips{kNoFault,
                                                                                   kNoFault};
std::atomic<std::size_t> g_liveBlocks{0};

bool faultFires(HeapOp op) noexcept {
  std::atomic<int>& skip = g_faultSkips[static_cast<std::size_t>(op)];
  int left = skip.load(std::memory_order_relaxed);
  while (left != kNoFault) {
    // Counting down to 0 fires the fault and disarms it.
    const int next = left == 0 ? kNoFault : left - 1;
    if (skip.compare_exchange_weak(left, next, std::memory_order_relaxed)) return left == 0;
  }
  return false;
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

void injectFault(HeapOp op, int skip) noexcept {
  g_faultSkips[static_cast<std::size_t>(op)].store(skip < 0 ? 0 : skip, std::memory_order_relaxed);
}

void clearFaults() noexcept {
  for (std::atomic<int>& skip : g_faultSkips) skip.store(kNoFault, std::memory_order_relaxed);
}

}  // namespace tavelo::buffer::heap
