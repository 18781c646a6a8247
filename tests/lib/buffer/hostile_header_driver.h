#pragma once
// Throws any header bytes and any sequence of operations at a buffer that
// subscribes to them, as a hostile or broken peer process could. Shared by the
// random test and the fuzz target.
//
// The input bytes are read in order (0 once they run out):
//   flags, item count, item size   a base header laid out by FAlloc, or random
//                                  bytes over the whole memory (flag 1)
//   memory size                    exact, larger, smaller, or tiny (flags 2, 4),
//                                  misaligned by one byte (flags 8 and 16)
//   patches                        up to 31 (offset, byte) writes over the header
//   operations                     one byte each, with their arguments, to the end
// Between operations the "peer" may rewrite header bytes at any time.
//
// The memory is a heap block of exactly the chosen size, so AddressSanitizer
// reports any access outside it. Besides that, each item handed out must lie
// inside the memory, and each outcome must be one its operation may record.
// Returns "" when all held, else what broke.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tavelo/buffer/buffer.h>

namespace tavelo::buffer::testing {

// How deep the operations went, so that a test can tell it reached the slots.
struct HostileReach {
  int subscribed = 0;  // subscriptions accepted
  int items = 0;       // items handed out
  int sent = 0;        // sends accepted
  int killed = 0;      // kills accepted

  HostileReach& operator+=(const HostileReach& more) {
    subscribed += more.subscribed;
    items += more.items;
    sent += more.sent;
    killed += more.killed;
    return *this;
  }
};

class HostileHeaderDriver {
 public:
  explicit HostileHeaderDriver(std::span<const std::uint8_t> input) : m_input(input) {}

  std::string run() {
    const std::uint8_t flags = u8();
    const auto number = static_cast<UWord>(u16() % 1101);
    auto size = static_cast<UWord>(u16());
    if (laidOutSize(number, size) > kMaxSharedTotal) size = static_cast<UWord>(size % 48);
    const std::int64_t laidOut = laidOutSize(number, size);

    std::size_t memSize = static_cast<std::size_t>(laidOut);
    if (flags & 2) memSize += u8();
    if (flags & 4) memSize = (flags & 2) ? u8() : memSize - std::min<std::size_t>(memSize, u16() % 64 + 1);
    const std::size_t misalign = (flags & 24) == 24 ? 1 : 0;
    const std::size_t blockSize = memSize + misalign;
    m_block.reset(new std::byte[blockSize == 0 ? 1 : blockSize]);  // nothing past it
    m_mem = m_block.get() + misalign;
    m_memSize = memSize;
    std::memset(m_block.get(), 0, blockSize);
    if (flags & 1) {
      fillRandom(u16());
    } else if (memSize >= static_cast<std::size_t>(laidOut) && misalign == 0) {
      TOBuffer layer;
      errors::TPError perr = nullptr;
      layer.Pinit(0, 0, 1, number, size, TOBufferMode::bmShared, perr);
      layer.FAlloc(m_mem, memSize);
    }
    for (int patches = u8() % 32; patches > 0; --patches) poke();

    subscribe();
    m_sut.FAddSubscriber();
    while (m_at < m_input.size() && m_failure.empty()) step();
    return m_failure;
  }

 private:
  using Outcomes = std::initializer_list<std::pair<int, int>>;

  void step() {
    switch (u8() % 16) {
      case 0:
      case 1:
      case 2:
        reserve();
        break;
      case 3:
      case 4:
        m_reach.sent +=
            check(m_sut.FSendItem(pickId()), "FSendItem", {{0, 0}, {8, 2}, {10, 8}, {10, 5}, {10, 6}, {6, 5}});
        break;
      case 5:
      case 6:
        m_reach.killed += check(m_sut.FKillItem(pickId()), "FKillItem", {{0, 0}, {8, 2}, {10, 8}, {10, 5}});
        break;
      case 7:
        poke();
        break;
      case 8:
        check(m_sut.FRestorBootState(), "FRestorBootState", {{0, 0}, {8, 2}});
        break;
      case 9:
        m_sut.PKillAll();
        break;
      case 10:
        readItem(pickId());
        break;
      case 11:
        m_sut.FAddSubscriber();
        break;
      case 12:
        subscribe();
        break;
      case 13:
        check(m_sut.FAlloc(m_mem, m_memSize), "FAlloc", {{0, 0}, {10, 3}, {6, 5}, {10, 11}});
        break;
      case 14: {
        errors::TPError perr = nullptr;
        const auto mode = static_cast<TOBufferMode>(u8() % 2);  // never local: its items are not in the memory
        m_sut.Pinit(0, 0, 1, static_cast<UWord>(u16() % 1200), u16(), mode, perr);
        break;
      }
      default:
        m_sut.PDoneVirt();
        break;
    }
  }

  void subscribe() {
    m_reach.subscribed += check(m_sut.FSubscribe(m_mem, m_memSize), "FSubscribe", {{0, 0}, {6, 5}, {10, 10}, {10, 11}});
  }

  void reserve() {
    void* item = nullptr;
    const UWord id = m_sut.FReserveItem(item);
    if (item == nullptr) return;
    if (!inside(item, m_sut.BuffSize))
      return fail("FReserveItem gave an item outside the memory, slot " + std::to_string(id));
    std::memset(item, 0xAB, m_sut.BuffSize);  // the caller fills the whole item
    m_lastId = id;
    ++m_reach.items;
  }

  void readItem(UWord id) {
    const std::span<std::byte> item = m_sut.itemAt(id);
    if (item.empty()) return;
    if (!inside(item.data(), item.size()))
      return fail("itemAt gave bytes outside the memory, Id " + std::to_string(id));
    volatile std::uint8_t sum = 0;
    for (std::byte b : item) sum = static_cast<std::uint8_t>(sum + std::to_integer<std::uint8_t>(b));
  }

  [[nodiscard]] bool inside(const void* item, std::size_t length) const {
    const auto at = reinterpret_cast<std::uintptr_t>(item);
    const auto begin = reinterpret_cast<std::uintptr_t>(m_mem);
    return at >= begin && at - begin <= m_memSize && length <= m_memSize - (at - begin);
  }

  // 1 when the operation succeeded, else 0; a failure when the outcome is not allowed.
  int check(errors::TPError err, const char* what, Outcomes allowed) {
    if (err != &m_sut.Err) {
      fail(std::string(what) + " returned another record");
      return 0;
    }
    for (const auto& [code, subCode] : allowed) {
      if (err->Code == code && err->SubCode == subCode) return code == 0 ? 1 : 0;
    }
    fail(std::string(what) + " recorded " + std::to_string(err->Code) + "/" + std::to_string(err->SubCode));
    return 0;
  }

  void fail(std::string why) {
    if (m_failure.empty()) m_failure = std::move(why);
  }

  // A byte of the memory rewritten by the peer.
  void poke() {
    const std::size_t offset = u16() % (kHeaderSize + 64);
    const std::uint8_t value = u8();
    if (offset < m_memSize) reinterpret_cast<std::uint8_t*>(m_mem)[offset] = value;
  }

  void fillRandom(std::uint32_t seed) {
    std::uint32_t x = seed | 1;
    for (std::size_t i = 0; i < m_memSize; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      reinterpret_cast<std::uint8_t*>(m_mem)[i] = static_cast<std::uint8_t>(x);
    }
    // A random mark is rarely 165: make it so half the time, to get past it.
    if (m_memSize > 1 && (seed & 1)) reinterpret_cast<std::uint8_t*>(m_mem)[1] = kInitMark;
  }

  // Mostly the last slot handed out; else the edges and any number.
  UWord pickId() {
    switch (u8() % 8) {
      case 0:
        return 0;
      case 1:
        return 1099;
      case 2:
        return 1100;
      case 3:
        return 65535;
      case 4:
        return u16();
      default:
        return m_lastId;
    }
  }

  std::uint8_t u8() { return m_at < m_input.size() ? m_input[m_at++] : 0; }
  UWord u16() { return static_cast<UWord>(u8() | u8() << 8); }

  std::span<const std::uint8_t> m_input;
  std::size_t m_at = 0;
  std::unique_ptr<std::byte[]> m_block;
  std::byte* m_mem = nullptr;
  std::size_t m_memSize = 0;
  TOBuffer m_sut;
  UWord m_lastId = 0;
  std::string m_failure;
  HostileReach m_reach;

 public:
  [[nodiscard]] const HostileReach& reach() const { return m_reach; }
};

// Runs one input; `reach` (when given) adds how deep it went.
inline std::string driveHostileHeader(std::span<const std::uint8_t> input, HostileReach* reach = nullptr) {
  HostileHeaderDriver driver(input);
  std::string failure = driver.run();
  if (reach != nullptr) *reach += driver.reach();
  return failure;
}

}  // namespace tavelo::buffer::testing
