#pragma once
// Reading an item buffer's header from outside, as a peer may have left it:
// every field is checked against the layout's rules and against the size of
// the object it came from before anything is counted, so a header that lies
// (counts above the slot table or the object, a TotalSize that does not match
// its counts, bytes that are neither 0 nor 1 in a slot) is reported invalid
// and nothing past the bytes given is read.
//
// `header` holds the first bytes of the object (at most its first 8818 are
// used: the item area is never read); `objectSize` is the object's size as
// fstat tells it.
//
//   3 items of 10 bytes laid out by FAlloc, slot 0 sent, slot 1 reserved,
//   object of 8849 bytes -> Valid, itemNumber 3, sent 1, reserved 1, free 1
//   the same header in an object of 8848 bytes -> Invalid, "the header
//     claims 8849 bytes, the object holds 8848"
//   ItemNumber 60000 -> Invalid, "ItemNumber 60000 is above 1100"
//   InitMark 0 -> NotLaidOut (a receiver between creating and laying out)

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavelo::inspect {

enum class HeaderState { Valid, NotLaidOut, Invalid };

// One slot as read: free, reserved (Used 1, Sent 0: being filled, or taken
// by its receiver) or sent (Used 1, Sent 1: waiting for the receiver).
enum class SlotState : std::uint8_t { Free = 0, Reserved = 1, Sent = 2 };

struct HeaderReport {
  HeaderState state = HeaderState::Invalid;
  std::string problem;  // why it is invalid or not laid out; empty when valid
  std::uint8_t mode = 0;
  std::uint8_t subscribers = 0;
  std::uint16_t itemNumber = 0;
  std::uint16_t scanNumber = 0;
  std::uint16_t itemSize = 0;
  std::int32_t totalSize = 0;
  std::uint16_t usedCount = 0;
  // Counted from the slots below ItemNumber; only when Valid.
  std::uint32_t reserved = 0;
  std::uint32_t sent = 0;
  std::uint32_t free = 0;
  std::vector<SlotState> slots;  // ItemNumber entries; only when Valid
};

HeaderReport checkHeader(std::span<const std::byte> header, std::uint64_t objectSize);

// Items that became sent, and sent items that were taken (or freed), between
// two reads of the same buffer: slot by slot, so an item both sent and taken
// between the reads is not seen (the rates are lower bounds). Buffers of
// other layouts (another item count) give 0 and 0.
struct SlotChanges {
  std::uint32_t sent = 0;
  std::uint32_t taken = 0;
};
SlotChanges slotChanges(const std::vector<SlotState>& before, const std::vector<SlotState>& after);

const char* stateName(HeaderState state);

}  // namespace tavelo::inspect
