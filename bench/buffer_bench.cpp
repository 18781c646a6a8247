// One item cycle of the shared buffer (FReserveItem, FSendItem, FKillItem) on a
// header of 1100 items in a mapping, against the floor: the bare atomic claim
// and release of one slot byte of the same memory, and the atomic steps alone
// that a cycle cannot do without: the three locked operations of the layout
// (claim, count up, count down) with a plain release, and the four of a cycle
// whose free is an exchange, and the five of a cycle on the slot word (every
// change a compare-and-swap of Used, Sent and the generation).
// Goals: the cycle on an empty buffer within 1.2 times the locked operations
// it needs; the cycle whose only free slot is the last of 1100 under 2
// microseconds.

#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include <tavelo/buffer/buffer.h>
#include "lib/buffer/u_buffer.h"

namespace {

using tavelo::buffer::TOBuffer;
using tavelo::buffer::TOBufferMode;
using tavelo::buffer::UWord;

constexpr UWord kItems = 1100;
constexpr UWord kItemSize = 40;  // 1100 * 40 + 8819 = 52819 bytes, under 65535

// A buffer laid out in an anonymous shared mapping, as a receiver lays one out
// in its view; the record is inactive, so nothing is reported.
struct SharedBuffer {
  SharedBuffer() {
    tavelo::buffer::BufferUnitInitialization();
    tavelo::errors::TPError perr = nullptr;
    sut.Pinit(0, 0, 1, kItems, kItemSize, TOBufferMode::bmShared, perr);
    size = static_cast<std::size_t>(sut.BuffTotal);
    view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED || sut.FAlloc(view, size)->Code != 0) std::abort();
  }
  ~SharedBuffer() { ::munmap(view, size); }

  TOBuffer sut;
  void* view = nullptr;
  std::size_t size = 0;
};

void itemCycle(benchmark::State& state, TOBuffer& sut, UWord expected) {
  for (auto _ : state) {
    void* item = nullptr;
    const UWord id = sut.FReserveItem(item);
    benchmark::DoNotOptimize(item);
    sut.FSendItem(id);
    sut.FKillItem(id);
    if (id != expected || item == nullptr) state.SkipWithError("unexpected slot");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SlotClaimFloor(benchmark::State& state) {
  SharedBuffer buffer;
  std::atomic_ref<std::uint8_t> used(buffer.sut._PtGlobalMem->Slots[0].Used);
  for (auto _ : state) {
    std::uint8_t expected = 0;
    const bool claimed =
        used.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    benchmark::DoNotOptimize(claimed);
    used.store(0, std::memory_order_release);
  }
  state.SetItemsProcessed(state.iterations());
}

// What the layout asks of every cycle at least: the claim, UsedCount up and
// down (three atomic read-modify-writes), Sent set and cleared, the release.
void BM_CycleAtomicsOnly(benchmark::State& state) {
  SharedBuffer buffer;
  tavelo::buffer::TGlobalMem& mem = *buffer.sut._PtGlobalMem;
  std::atomic_ref<std::uint8_t> used(mem.Slots[0].Used);
  std::atomic_ref<std::uint8_t> sent(mem.Slots[0].Sent);
  std::atomic_ref<std::uint16_t> count(mem.UsedCount);
  for (auto _ : state) {
    std::uint8_t expected = 0;
    const bool claimed =
        used.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    benchmark::DoNotOptimize(claimed);
    count.fetch_add(1, std::memory_order_relaxed);
    sent.store(1, std::memory_order_release);
    count.fetch_sub(1, std::memory_order_relaxed);
    sent.store(0, std::memory_order_relaxed);
    used.store(0, std::memory_order_release);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same with the free as the atomic step it must be (an exchange of Used,
// the count lowered only by the party that won it): four locked operations.
void BM_CycleAtomicsAtomicFree(benchmark::State& state) {
  SharedBuffer buffer;
  tavelo::buffer::TGlobalMem& mem = *buffer.sut._PtGlobalMem;
  std::atomic_ref<std::uint8_t> used(mem.Slots[0].Used);
  std::atomic_ref<std::uint8_t> sent(mem.Slots[0].Sent);
  std::atomic_ref<std::uint16_t> count(mem.UsedCount);
  for (auto _ : state) {
    std::uint8_t expected = 0;
    const bool claimed =
        used.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    benchmark::DoNotOptimize(claimed);
    count.fetch_add(1, std::memory_order_relaxed);
    sent.store(1, std::memory_order_release);
    sent.store(0, std::memory_order_relaxed);
    if (used.exchange(0, std::memory_order_release) != 0) count.fetch_sub(1, std::memory_order_relaxed);
  }
  state.SetItemsProcessed(state.iterations());
}

// The atomic steps of a cycle on the slot word (Used, Sent and generation in
// one 32-bit word, every change a compare-and-swap): claim with the next
// generation, count up, send, free, count down: five locked operations.
void BM_CycleSlotWordAtomics(benchmark::State& state) {
  SharedBuffer buffer;
  tavelo::buffer::TGlobalMem& mem = *buffer.sut._PtGlobalMem;
  std::atomic_ref<std::uint32_t> word(*reinterpret_cast<std::uint32_t*>(&mem.Slots[0].Used));
  std::atomic_ref<std::uint16_t> count(mem.UsedCount);
  for (auto _ : state) {
    std::uint32_t seen = word.load(std::memory_order_relaxed);
    const std::uint32_t claimed = ((seen + 0x1'0000u) & 0xFFFF'0000u) | 1u;
    const bool ok = word.compare_exchange_strong(seen, claimed, std::memory_order_acquire, std::memory_order_relaxed);
    benchmark::DoNotOptimize(ok);
    count.fetch_add(1, std::memory_order_relaxed);
    std::uint32_t held = claimed;
    word.compare_exchange_strong(held, claimed | 0x100u, std::memory_order_release, std::memory_order_relaxed);
    held = claimed | 0x100u;
    if (word.compare_exchange_strong(held, claimed & 0xFFFF'0000u, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      count.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ItemCycleEmptyBuffer(benchmark::State& state) {
  SharedBuffer buffer;
  itemCycle(state, buffer.sut, 0);
}

void BM_ItemCycleLastSlotFree(benchmark::State& state) {
  SharedBuffer buffer;
  void* item = nullptr;
  for (UWord n = 0; n + 1 < kItems; ++n) buffer.sut.FReserveItem(item);
  itemCycle(state, buffer.sut, kItems - 1);
}

BENCHMARK(BM_SlotClaimFloor)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_CycleAtomicsOnly)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_CycleAtomicsAtomicFree)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_CycleSlotWordAtomics)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_ItemCycleEmptyBuffer)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(BM_ItemCycleLastSlotFree)->Repetitions(5)->DisplayAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
