#pragma once
// What item_emitter and item_receiver agree on: items of 64 bytes holding a
// NUL-terminated text, of kind 7 (any kind but the error messenger's 2).

#include <cstdint>

#include <tavelo/messaging/gest_msg.h>

inline constexpr std::uint16_t kExampleItemSize = 64;

class ExampleMsg final : public tavelo::messaging::TCGestMsg {
 public:
  ExampleMsg() : TCGestMsg(nullptr) {}
  std::uint16_t FItemSize() override { return kExampleItemSize; }
  std::uint8_t FMsgKind() override { return 7; }
};
