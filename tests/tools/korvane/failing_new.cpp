/*
 * Replaces the program's global operator new and delete with versions over malloc and free. A test
 * can then make every request of one size in one thread throw std::bad_alloc, and count how often
 * that happened.
 */
#include "tests/tools/korvane/failing_new.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_failSize{0};
std::atomic<pid_t> g_failThread{0};
std::atomic<int> g_failures{0};

}  // namespace

namespace tavelo::testing {

void failAllocations(std::size_t size, pid_t tid) noexcept {
  g_failThread = tid;
  g_failSize = size;
}

int failedAllocations() noexcept { return g_failures.load(); }

}  // namespace tavelo::testing

void* operator new(std::size_t size) {
  if (size == g_failSize.load(std::memory_order_relaxed) && g_failThread.load() == ::gettid()) {
    ++g_failures;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, so a zero-byte request asks for one byte instead.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
