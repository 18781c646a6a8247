/*
 * Checks one copy of a shared buffer object's header and reports the header's fields, the state of
 * each slot and, on refusal, the first rule broken. checkHeader copies the header once, reads its
 * fields into the report, then applies its checks in a fixed order and stops at the first failure.
 * slotChanges compares the slot states of two checks, and stateName gives each state a printable
 * name.
 */
#include "tools/inspect/header_check.h"

#include <cstring>
#include <memory>

#include <tavelo/buffer/global_mem.h>

namespace tavelo::inspect {
namespace {

using buffer::TBuffSlot;
using buffer::TGlobalMem;

// Takes the report by value and returns it, so a refusal still carries whatever fields were read
// before it.
HeaderReport refuse(HeaderReport report, HeaderState state, std::string problem) {
  report.state = state;
  report.problem = std::move(problem);
  return report;
}

}  // namespace

// With too short a span or object, the report comes back Invalid with none of the header's fields
// filled in.
HeaderReport checkHeader(std::span<const std::byte> header, std::uint64_t objectSize) {
  HeaderReport report;
  if (header.size() < buffer::kHeaderSize || objectSize < buffer::kHeaderSize) {
    return refuse(report, HeaderState::Invalid,
                  "the object holds " + std::to_string(objectSize) + " bytes, less than a header (8818)");
  }
  // A private copy: the fields are read once each, whatever a peer writes
  // meanwhile, and with the alignment the record needs.
  static_assert(sizeof(TGlobalMem) == buffer::kHeaderSize, "the copy is exactly the header proper");
  auto mem = std::make_unique<TGlobalMem>();
  std::memcpy(mem.get(), header.data(), sizeof(TGlobalMem));
  report.mode = mem->Mode;
  report.subscribers = mem->Subscribers;
  report.itemNumber = mem->ItemNumber;
  report.scanNumber = mem->ScanNumber;
  report.itemSize = mem->ItemSize;
  report.totalSize = mem->TotalSize;
  report.usedCount = mem->UsedCount;

  // An InitMark other than the expected one is reported as NotLaidOut, not Invalid, so the caller
  // can tell an object still being created from a damaged one.
  if (mem->InitMark != buffer::kInitMark) {
    return refuse(report, HeaderState::NotLaidOut,
                  "not laid out (InitMark " + std::to_string(mem->InitMark) + ", not 165)");
  }
  if (mem->Mode != static_cast<std::uint8_t>(buffer::TOBufferMode::bmShared)) {
    return refuse(report, HeaderState::Invalid, "mode " + std::to_string(mem->Mode) + " is not a shared header's (1)");
  }
  if (mem->ItemNumber > buffer::kSlotCount) {
    return refuse(report, HeaderState::Invalid, "ItemNumber " + std::to_string(mem->ItemNumber) + " is above 1100");
  }
  if (mem->ScanNumber != mem->ItemNumber) {
    return refuse(report, HeaderState::Invalid,
                  "ScanNumber " + std::to_string(mem->ScanNumber) + " differs from ItemNumber " +
                      std::to_string(mem->ItemNumber));
  }
  // For example, ItemNumber 78 and ItemSize 720 must give a TotalSize of 78 * 720 + 8819 = 64979;
  // a header of any other size is refused.
  const std::int64_t expected = buffer::laidOutSize(mem->ItemNumber, mem->ItemSize);
  if (mem->TotalSize != expected) {
    return refuse(report, HeaderState::Invalid,
                  "TotalSize " + std::to_string(mem->TotalSize) + " is not " + std::to_string(mem->ItemNumber) + " x " +
                      std::to_string(mem->ItemSize) + " + 8819");
  }
  if (static_cast<std::uint64_t>(expected) > objectSize) {
    return refuse(
        report, HeaderState::Invalid,
        "the header claims " + std::to_string(expected) + " bytes, the object holds " + std::to_string(objectSize));
  }
  if (mem->Subscribers > buffer::kMaxSubscribers) {
    return refuse(report, HeaderState::Invalid, "Subscribers " + std::to_string(mem->Subscribers) + " is above 200");
  }
  std::vector<SlotState> slots(mem->ItemNumber, SlotState::Free);
  // All kSlotCount slots are checked, not just the first ItemNumber of them, because the unused
  // slots beyond ItemNumber must be wholly zero.
  for (std::size_t i = 0; i < buffer::kSlotCount; ++i) {
    const TBuffSlot& slot = mem->Slots[i];
    const std::string which = "slot " + std::to_string(i) + ": ";
    if (slot.Used > 1 || slot.Sent > 1) return refuse(report, HeaderState::Invalid, which + "Used or Sent not 0 or 1");
    if (i >= mem->ItemNumber) {
      if (slot.Item != 0 || slot.Used != 0 || slot.Sent != 0) {
        return refuse(report, HeaderState::Invalid, which + "beyond ItemNumber but not empty");
      }
      continue;
    }
    // The Item field of each slot in use must equal the offset that its index and ItemSize give.
    if (slot.Item != static_cast<std::uint32_t>(buffer::itemOffset(static_cast<std::uint32_t>(i), mem->ItemSize))) {
      return refuse(report, HeaderState::Invalid, which + "Item " + std::to_string(slot.Item) + " is not its offset");
    }
    // Sent without Used is only a copy taken while the slot was being
    // freed (Sent is cleared before Used): the slot is on its way to free.
    if (slot.Used == 1) slots[i] = slot.Sent == 1 ? SlotState::Sent : SlotState::Reserved;
  }
  // Each of the ItemNumber slots falls into exactly one count, so reserved + sent + free equals
  // ItemNumber.
  for (const SlotState s : slots) {
    if (s == SlotState::Reserved) ++report.reserved;
    if (s == SlotState::Sent) ++report.sent;
    if (s == SlotState::Free) ++report.free;
  }
  report.slots = std::move(slots);
  report.state = HeaderState::Valid;
  return report;
}

// When the sizes differ, for example two different buffers or one check that was refused, no
// changes are counted. For example, before [Sent, Reserved] and after [Free, Sent] give taken 1
// and sent 1.
SlotChanges slotChanges(const std::vector<SlotState>& before, const std::vector<SlotState>& after) {
  SlotChanges changes;
  if (before.size() != after.size()) return changes;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool wasSent = before[i] == SlotState::Sent;
    const bool isSent = after[i] == SlotState::Sent;
    if (!wasSent && isSent) ++changes.sent;
    if (wasSent && !isSent) ++changes.taken;
  }
  return changes;
}

const char* stateName(HeaderState state) {
  switch (state) {
    case HeaderState::Valid:
      return "valid";
    case HeaderState::NotLaidOut:
      return "not laid out";
    case HeaderState::Invalid:
      return "invalid";
  }
  // Reached only for a value outside the three named states.
  return "invalid";
}

}  // namespace tavelo::inspect
