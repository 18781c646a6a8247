#pragma once
// SlotHolders: which process holds each reserved slot of a shared buffer,
// kept outside the buffer's fixed layout in a small object of the buffer's
// own, "<mapping name>.holders", so that a slot whose emitter was killed
// between reserving and sending it comes back.
//
//   receiver: holders.create("U_ERRORErrServer42-1a2b3c4d");  // with the buffer
//   emitter:  holders.open(sameName);                         // at the link
//             slot = buffer.FReserveItem(item); holders.hold(slot);
//             holders.release(slot); buffer.FSendItem(slot);
//   anyone:   holders.reclaim(buffer);   // frees reserved slots of ended holders
//
// A slot is reclaimed only when it is reserved (Used 1, Sent 0), a holder is
// recorded for it, and that process no longer runs; the holder is cleared by
// compare-and-swap first, so one party frees it, and FKillItem frees it by
// its own exchange. A free or sent slot has no holder recorded (release
// comes before the send), so a slot just reserved by a live emitter that has
// not yet recorded itself is never taken for a dead one's.
//
// Process ids mean something only within one pid namespace: the receiver
// writes its namespace into the object, and an emitter of another namespace
// records nothing (its slots are never reclaimed, never wrongly freed).
// Nothing here throws; without the object every call does nothing.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/buffer/buffer.h"
#include "platform/named_mapping.h"
#include "tavelo_export.h"

TAVELO_API_BEGIN
namespace tavelo::messaging {

inline constexpr std::string_view kHoldersSuffix = ".holders";

class SlotHolders {
 public:
  SlotHolders() = default;
  ~SlotHolders();
  SlotHolders(const SlotHolders&) = delete;
  SlotHolders& operator=(const SlotHolders&) = delete;

  // The receiver's side: makes the object for the buffer of `mappingName`.
  bool create(std::string_view mappingName) noexcept;
  // The emitter's side: uses the receiver's object when both see the same
  // pid namespace.
  bool open(std::string_view mappingName) noexcept;
  void hold(buffer::UWord slot) noexcept;
  void release(buffer::UWord slot) noexcept;
  // Frees the reserved slots of `buffer` whose holder has ended; their count.
  std::size_t reclaim(buffer::TOBuffer& buffer) noexcept;
  [[nodiscard]] bool active() const noexcept { return m_table != nullptr; }

 private:
  struct Table {
    std::uint64_t pidNamespace;                 // the receiver's, 0 when unknown
    std::uint32_t holders[buffer::kSlotCount];  // process id, 0: none recorded
  };
  bool mapTable(std::string_view mappingName) noexcept;
  void drop() noexcept;

  Table* m_table = nullptr;
  platform::MappingView m_view;
};

}  // namespace tavelo::messaging
TAVELO_API_END
