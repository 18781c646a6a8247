#include "lib/buffer/local_heap_faults.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace tavelo::buffer::heap {
namespace {

constexpr int kNoFault = -1;

// Calls of each operation still to pass before the armed fault fires.
std::array<std::atomic<int>, static_cast<std::size_t>(HeapOp::Count)> g_faultSkips{kNoFault, kNoFault};
// The hook before ours, while ours is installed.
std::optional<FaultHook> g_previous;

bool fires(HeapOp op) noexcept {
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

void injectFault(HeapOp op, int skip) noexcept {
  g_faultSkips[static_cast<std::size_t>(op)].store(skip < 0 ? 0 : skip, std::memory_order_relaxed);
  if (!g_previous) g_previous = exchangeFaultHook(&fires);
}

void clearFaults() noexcept {
  for (std::atomic<int>& skip : g_faultSkips) skip.store(kNoFault, std::memory_order_relaxed);
  if (g_previous) {
    exchangeFaultHook(*g_previous);
    g_previous.reset();
  }
}

}  // namespace tavelo::buffer::heap
