// The error server's take of one record, from the item notice to the record
// in its log and the slot free again: the journaled take of today (intent,
// compare-and-swap, the log's end and the record's room noted under the
// log's lock, write, journal cleared, free) against the take it replaced
// (compare-and-swap, the slot number noted, the error log's append, cleared,
// free), in one run, on the same real shared-memory buffer and a real log in
// a temporary directory. Both print each record's line to a stream that
// discards it, and both fill the item first, as an emitter would. Then the
// journaled take of bursts of notices, handed to the server by the message
// dispatch as its queue hands out a burst read at once: the records of a
// burst are taken under one lock of the log.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <streambuf>

#include <tavelo/buffer/buffer.h>
#include "lib/errors/log_file.h"
#include "lib/errors/record_line.h"
#include "lib/messaging/slot_holders_internal.h"
#include "platform/named_mapping_internal.h"
#include "tests/lib/messaging/in_process_link.h"
#include "tests/tools/errserver/burst_queue.h"
#include "tools/errserver/error_server.h"

namespace {

using namespace tavelo;

class Discard final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr std::uint16_t kItems = 78;
constexpr std::int64_t kLogLimit = 20000;  // records; the log starts again past it, untimed

errors::TError benchRecord() {
  errors::TError rec{};
  errors::PErrInit(&rec, "", "U_BENCH");
  rec.Code = 8;
  return rec;
}

// An emitter's part: reserve, fill, send. The slot sent.
std::uint16_t emit(buffer::TOBuffer& tx, const errors::TError& rec) {
  void* item = nullptr;
  const buffer::UWord slot = tx.FReserveItem(item);
  std::memcpy(item, &rec, sizeof rec);
  tx.FSendItem(slot);
  return slot;
}

struct World {
  World() { platform::setNamedMappings(nullptr); }
  ~World() {
    messaging::releaseBufferObjects();
    platform::setNamedMappings(&link.mappings);
  }
  messaging::testing::InProcessLink link;  // in its own temporary directory
  Discard discard;
  std::ostream out{&discard};
};

void BM_JournaledTake(benchmark::State& state) {
  World world;
  errserver::ErrorServer server("journaled.LOG", world.out, world.out);
  if (!server.start(kItems, errserver::componentName(::getpid()))) {
    state.SkipWithError("no buffer");
    return;
  }
  buffer::TOBuffer tx;
  tx.FSubscribe(server.receiver()._View, static_cast<std::size_t>(server.receiver()._Buffer.BuffTotal));
  const errors::TError rec = benchRecord();
  std::int64_t written = 0;
  for (auto _ : state) {
    const std::uint16_t slot = emit(tx, rec);
    platform::ThreadMessage notice{messaging::kMsgItemNotice, slot, messaging::kErrMsgKind};
    bool handled = false;
    server.onMessage(notice, handled);
    if (++written == kLogLimit) {
      state.PauseTiming();
      std::filesystem::remove("journaled.LOG");
      written = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (server.writeFailures() != 0 || server.refused() != 0) state.SkipWithError("records lost");
}
BENCHMARK(BM_JournaledTake);

// Bursts of state.range(0) items sent, then their notices dispatched, as the
// server's program receives them; per record.
void BM_JournaledTakeOfABurst(benchmark::State& state) {
  World world;
  errserver::ErrorServer server("burst.LOG", world.out, world.out);
  if (!server.start(kItems, errserver::componentName(::getpid()))) {
    state.SkipWithError("no buffer");
    return;
  }
  errserver::BurstQueue queue;
  platform::setApplicationMessageHandler(
      [&server](platform::ThreadMessage& message, bool& handled) { server.onMessage(message, handled); });
  buffer::TOBuffer tx;
  tx.FSubscribe(server.receiver()._View, static_cast<std::size_t>(server.receiver()._Buffer.BuffTotal));
  const errors::TError rec = benchRecord();
  const auto burst = static_cast<std::int64_t>(state.range(0));
  std::int64_t written = 0;
  const platform::ThreadId self = queue.queueThreadId();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < burst; ++i) {
      if (!queue.post(self,
                      platform::ThreadMessage{messaging::kMsgItemNotice, emit(tx, rec), messaging::kErrMsgKind})) {
        state.SkipWithError("the burst queue is full");
        return;
      }
    }
    platform::dispatchPendingMessages();
    written += burst;
    if (written >= kLogLimit) {
      state.PauseTiming();
      std::filesystem::remove("burst.LOG");
      written = 0;
      state.ResumeTiming();
    }
  }
  platform::setApplicationMessageHandler({});
  state.SetItemsProcessed(state.iterations() * burst);
  if (server.writeFailures() != 0 || server.refused() != 0 ||
      server.received() != static_cast<std::size_t>(state.iterations() * burst)) {
    state.SkipWithError("records lost");
  }
}
BENCHMARK(BM_JournaledTakeOfABurst)->Arg(1)->Arg(4)->Arg(16);

// The take as it was: compare-and-swap of Sent, the slot noted in a journal
// word, the error log's append, the word cleared, the slot freed.
void BM_TakeAsBefore(benchmark::State& state) {
  World world;
  errserver::ErrorServer server("before.LOG", world.out, world.out);
  if (!server.start(kItems, errserver::componentName(::getpid()))) {
    state.SkipWithError("no buffer");
    return;
  }
  auto& rx = const_cast<buffer::TOBuffer&>(server.receiver()._Buffer);
  buffer::TOBuffer tx;
  tx.FSubscribe(server.receiver()._View, static_cast<std::size_t>(rx.BuffTotal));
  std::uint32_t journal = 0;
  const errors::TError rec = benchRecord();
  std::int64_t written = 0;
  std::size_t number = 0;
  for (auto _ : state) {
    const std::uint16_t slot = emit(tx, rec);
    if (!rx.takeSent(slot)) {
      state.SkipWithError("not taken");
      break;
    }
    std::atomic_ref<std::uint32_t>(journal).store(slot + 1u, std::memory_order_seq_cst);
    errors::TError taken;
    std::memcpy(&taken, rx.itemAt(slot).data(), sizeof taken);
    if (errors::appendRecord("before.LOG", taken) != errors::AppendOutcome::Written) {
      state.SkipWithError("not written");
      break;
    }
    world.out << errors::formatRecord(taken, ++number) << '\n' << std::flush;
    std::atomic_ref<std::uint32_t>(journal).store(0, std::memory_order_seq_cst);
    rx.FKillItem(slot);
    if (++written == kLogLimit) {
      state.PauseTiming();
      std::filesystem::remove("before.LOG");
      written = 0;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TakeAsBefore);

}  // namespace

BENCHMARK_MAIN();
