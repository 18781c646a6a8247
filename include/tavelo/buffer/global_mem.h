#pragma once
// TGlobalMem: the item buffer's header, a memory image fixed to the byte that
// several processes map at once. Little-endian, no padding:
//
//   offset    0  Mode          TOBufferMode of the object that laid it out
//   offset    1  InitMark      165 once laid out (written last)
//   offset    2  Subscribers   0 to 200
//   offset    3  (reserved)    never written
//   offset    4  BootNumber    item count (local set-up, FRestorBootState)
//   offset    6  ItemNumber    item count: bound of the item layout and FSendItem
//   offset    8  ScanNumber    item count: bound of FReserveItem, FKillItem, PKillAll
//   offset   10  ItemSize      bytes per item
//   offset   12  TotalSize     ItemNumber * ItemSize + 8819, 32-bit signed
//   offset   16  Slots         1100 slots of 8 bytes, slot i at 16 + 8 * i
//   offset 8816  UsedCount     slots reserved or sent
//   offset 8818  item area     item i at 8818 + i * ItemSize (laid out in given memory)
//
// The slot word. Bytes 4 to 7 of a slot, Used, Sent and a 16-bit generation in
// the two bytes at offset 6, are one aligned 32-bit word (slot i's at 20 + 8 * i,
// 4-aligned in memory that is; buffers here refuse header memory that is not
// 4-aligned). Every change of a slot's state is one compare-and-swap of the
// whole word; a reservation also moves the generation on (never to 0), so a
// party holding an older word can no longer free, send or take the slot. A peer
// that only knows the Used and Sent bytes sees them keep their meaning.
// The generation counts in the low 15 bits of its two bytes; the top bit marks
// an item taken by a receiver (not by the emitter that sent it), so that the
// word a receiver's take leaves is one no emitter's take-back and no later
// reservation can make. A reservation clears the mark.
//
// Three sizes that must not be merged: 8818 is the header proper, where the item
// area starts; 8819 is the constant of TotalSize (one spare byte past the items);
// 8820 is the block a local buffer allocates for its header.
//
// The Item field of a slot (the item rule). The field stays 4 bytes wide and is
// non-zero exactly where the slot has an item. It holds no address: a 64-bit
// address does not fit, and each process maps the header at an address of its
// own. For a header laid out in given memory it holds the item's offset from the
// header's start, 8818 + i * ItemSize (the address the item would have in a
// view at address 0); for a local header it holds i + 1. Every process finds item
// i of a header laid out in memory from its own view, at view + 8818 + i *
// ItemSize, and a local buffer finds its items in the object's own table of
// blocks. The field only tells whether slot i has an item.
//
//   3 items of 10 bytes laid out by FAlloc: TotalSize 8849, slot 2's Item 8838,
//   slots 3 to 1099 all zero; 4 items of 14179 bytes: TotalSize 65535.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

TAVELO_API_BEGIN
namespace tavelo::buffer {

using UWord = std::uint16_t;

// The object's mode, also the header's first byte.
enum class TOBufferMode : std::uint8_t { bmSubscriber = 0, bmShared = 1, bmLocal = 2 };

inline constexpr std::size_t kSlotCount = 1100;             // slots in every header
inline constexpr std::size_t kHeaderSize = 8818;            // header proper; the item area starts here
inline constexpr std::int32_t kTotalSizeBase = 8819;        // TotalSize = items + 8819
inline constexpr std::size_t kLocalHeaderBlockSize = 8820;  // a local buffer's header block
inline constexpr std::uint8_t kInitMark = 165;              // 0xA5: laid out
inline constexpr std::uint8_t kMaxSubscribers = 200;        // counted at most
inline constexpr std::int32_t kMaxSharedTotal = 65535;      // a shared buffer's largest TotalSize

// Packed to 2 so that the item area can start at 8818 with no hidden padding
// anywhere; every 8- and 16-bit field keeps its natural alignment, so atomic
// access to them stays possible. Item and TotalSize lie on 2-byte boundaries
// only and are never accessed atomically (see buffer.cpp).
#pragma pack(push, 2)

struct TBuffSlot {
  std::uint32_t Item;         // 0: non-zero when the slot has an item (the item rule above)
  std::uint8_t Used;          // 4: 1 while reserved or sent
  std::uint8_t Sent;          // 5: 1 once sent
  std::uint8_t Reserved6[2];  // 6: the slot's generation (the slot word below)
};

struct TGlobalMem {
  std::uint8_t Mode;
  std::uint8_t InitMark;
  std::uint8_t Subscribers;
  std::uint8_t Reserved3;
  std::uint16_t BootNumber;
  std::uint16_t ItemNumber;
  std::uint16_t ScanNumber;
  std::uint16_t ItemSize;
  std::int32_t TotalSize;
  TBuffSlot Slots[kSlotCount];
  std::uint16_t UsedCount;
  // The item area follows at kHeaderSize; it is not part of the record.
};

#pragma pack(pop)

static_assert(std::endian::native == std::endian::little,
              "the header's integers are stored little-endian, as the CPU holds them");
static_assert(sizeof(TBuffSlot) == 8, "a slot is 8 bytes");
static_assert(offsetof(TBuffSlot, Item) == 0);
static_assert(offsetof(TBuffSlot, Used) == 4);
static_assert(offsetof(TBuffSlot, Sent) == 5);
static_assert(offsetof(TBuffSlot, Reserved6) == 6);
// The slot word: Used in its low byte, Sent in the next, the generation above.
inline constexpr std::size_t kSlotWordOffset = 4;  // within a slot
inline constexpr std::uint32_t kWordUsed = 0x0000'0001u;
inline constexpr std::uint32_t kWordSent = 0x0000'0100u;
inline constexpr std::uint32_t kWordGenerationShift = 16;
inline constexpr std::uint32_t kWordTakenByReceiver = 0x8000'0000u;  // top bit of the generation bytes
// The word a receiver's take of an item sent as `sentWord` leaves: still in
// use, no longer sent, marked as the receiver's.
constexpr std::uint32_t receiverTakenWord(std::uint32_t sentWord) {
  return (sentWord & ~0x0000'FF00u) | kWordTakenByReceiver;
}
static_assert(offsetof(TBuffSlot, Used) == kSlotWordOffset && offsetof(TBuffSlot, Sent) == kSlotWordOffset + 1 &&
              offsetof(TBuffSlot, Reserved6) == kSlotWordOffset + 2);

static_assert(sizeof(TGlobalMem) == kHeaderSize, "the record ends where the item area starts");
static_assert(alignof(TGlobalMem) == 2, "header memory needs 2-byte alignment, no more");
static_assert(std::is_trivially_copyable_v<TGlobalMem>, "the header is a plain memory image");
static_assert(std::is_standard_layout_v<TGlobalMem>, "offsetof needs a standard layout");
static_assert(std::has_unique_object_representations_v<TGlobalMem>, "no hidden padding");
static_assert(std::has_unique_object_representations_v<TBuffSlot>, "no hidden padding");
// The offsets are the wire format between processes: each one is fixed.
static_assert(offsetof(TGlobalMem, Mode) == 0);
static_assert(offsetof(TGlobalMem, InitMark) == 1);
static_assert(offsetof(TGlobalMem, Subscribers) == 2);
static_assert(offsetof(TGlobalMem, Reserved3) == 3);
static_assert(offsetof(TGlobalMem, BootNumber) == 4);
static_assert(offsetof(TGlobalMem, ItemNumber) == 6);
static_assert(offsetof(TGlobalMem, ScanNumber) == 8);
static_assert(offsetof(TGlobalMem, ItemSize) == 10);
static_assert(offsetof(TGlobalMem, TotalSize) == 12);
static_assert(offsetof(TGlobalMem, Slots) == 16);
static_assert(offsetof(TGlobalMem, UsedCount) == 8816);
// Slot i's word lies at 20 + 8 * i: every one 4-aligned when the header is.
static_assert((offsetof(TGlobalMem, Slots) + kSlotWordOffset) == 20 && 20 % 4 == 0 && sizeof(TBuffSlot) % 4 == 0,
              "every slot word is 4-aligned in 4-aligned header memory");
inline constexpr std::size_t kHeaderMemoryAlignment = 4;
static_assert(kTotalSizeBase == kHeaderSize + 1 && kLocalHeaderBlockSize == kHeaderSize + 2,
              "8818, 8819 and 8820 stay three distinct numbers");

// Bytes that `itemNumber` items of `itemSize` bytes occupy with their header:
// itemNumber * itemSize + 8819, without overflow for any 16-bit pair.
constexpr std::int64_t laidOutSize(std::uint32_t itemNumber, std::uint32_t itemSize) {
  return std::int64_t{itemNumber} * itemSize + kTotalSizeBase;
}

// Offset of item `index` from the header's start in given memory.
constexpr std::int64_t itemOffset(std::uint32_t index, std::uint32_t itemSize) {
  return static_cast<std::int64_t>(kHeaderSize) + std::int64_t{index} * itemSize;
}

}  // namespace tavelo::buffer
TAVELO_API_END
