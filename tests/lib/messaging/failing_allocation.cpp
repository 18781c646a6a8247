/*
 * Replaces the program's global operator new and delete over malloc and free, with a one-shot
 * failure: failNextAllocation stores the wanted size and arms, and the next new whose size
 * matches, or of any size for kAnySize, throws std::bad_alloc and disarms.
 */
#include "tests/lib/messaging/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tavelo::testing {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_size{kAnySize};

// True, disarming, when an allocation of `size` is to fail.
bool takeFailure(std::size_t size) {
  if (!g_armed.load()) return false;
  const std::size_t wanted = g_size.load();
  // The exchange lets only one caller take an armed failure, so it fires once even when threads
  // allocate together.
  return (wanted == kAnySize || wanted == size) && g_armed.exchange(false);
}

}  // namespace

void failNextAllocation(std::size_t size) {
  g_size = size;
  g_armed = true;
}

bool allocationFailureArmed() { return g_armed; }

}  // namespace tavelo::testing

void* operator new(std::size_t size) {
  if (tavelo::testing::takeFailure(size)) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
