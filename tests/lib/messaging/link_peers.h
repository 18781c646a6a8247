#pragma once
// What the link test's two programs share: their manager (items of 720
// bytes, kind 2, as the error messenger and its server use), the bytes of
// item n, the library's start-up and shutdown, and silent boxes that count
// (tests/support/counting_message_boxes.h).
//
//   fillItem(item, 7);          // bytes 0..3: 07 00 00 00, byte j: (7 * 31 + j) & 0xFF
//   checkItem({item, 720});     // 7; any other byte changed: nullopt

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include <tavelo/messaging/library_units.h>
#include "lib/messaging/gest_msg_internal.h"
#include "tests/support/counting_message_boxes.h"

namespace tavelo::messaging::testing {

inline constexpr std::uint16_t kLinkItemSize = 720;
inline constexpr std::uint8_t kLinkKind = 2;
inline constexpr std::uint16_t kLinkItems = 50;  // 50 * 720 + 8819 = 44819 bytes

class LinkMsg final : public TCGestMsg {
 public:
  LinkMsg() : TCGestMsg(nullptr) {}
  std::uint16_t FItemSize() override { return kLinkItemSize; }
  std::uint8_t FMsgKind() override { return kLinkKind; }
};

inline std::byte patternByte(std::uint32_t n, std::size_t j) { return static_cast<std::byte>((n * 31U + j) & 0xFFU); }

inline void fillItem(void* item, std::uint32_t n) {
  auto* bytes = static_cast<std::byte*>(item);
  for (std::size_t j = 0; j < kLinkItemSize; ++j) bytes[j] = patternByte(n, j);
  std::memcpy(bytes, &n, sizeof n);
}

inline std::optional<std::uint32_t> checkItem(std::span<const std::byte> item) {
  if (item.size() != kLinkItemSize) return std::nullopt;
  std::uint32_t n = 0;
  std::memcpy(&n, item.data(), sizeof n);
  for (std::size_t j = sizeof n; j < kLinkItemSize; ++j) {
    if (item[j] != patternByte(n, j)) return std::nullopt;
  }
  return n;
}

using lib::startLibrary;
using lib::stopLibrary;

using tavelo::testing::CountingBoxes;

}  // namespace tavelo::messaging::testing
