#pragma once
// The tail of a receiver's buffer object: what this library keeps next to a
// shared buffer, past its TotalSize bytes, in the same object. Peers that
// follow the buffer's layout alone map TotalSize bytes (the size the mapping
// server hands out) and never see it; programs of this library map the whole
// object and find the tail at tailOffset(TotalSize):
//
//   offset      0  TTailHeader   magic "TVBT", version, the creator's pid
//                                namespace, a random token, the next record
//                                identity
//   offset     32  TTakeJournal  the record an error server has in hand: its
//                                identity, step, slot, a copy of its 720
//                                bytes and where in which log it goes
//   offset   4888  TSlotHolder   1100 holders: pid, start time, the slot's
//                                word when held, check
//   (31288 bytes in all)
//
//   TotalSize 64979 (78 records) -> tail at 65024, object of 96312 bytes
//
// A receiver creates its object exclusively (never one that exists), owner
// checked, mode 0600, takes an exclusive flock on it, sizes it, lays the tail
// out (the magic last), and keeps the lock while it runs: a buffer whose lock
// is free and whose tail is valid was left by a receiver that ended.
//
// SlotHolders: which process holds each reserved slot, so that a slot whose
// emitter was killed between reserving and sending it comes back.
//
//   receiver: BufferObject object = createBufferObject("U_ERRORErrServer42-1a2b3c4d", 64979);
//             holders.create(object.view.data, 64979);  // lays the tail out
//   emitter:  holders.open(sameName, TotalSize);     // at the link
//             slot = buffer.FReserveItem(item); holders.hold(slot);
//             holders.release(slot); buffer.FSendItem(slot);
//   anyone:   holders.reclaim(buffer);  // frees reserved slots of ended holders
//
// A holder is a pid and that process's start time (field 22 of
// /proc/PID/stat), with a check word over both and the slot: an entry whose
// check does not match (torn, corrupt) is left alone, so a corrupt table
// never frees a live holder's slot. An entry also records the slot's state
// word (Used, Sent and the slot's generation) as its holder saw it: it speaks
// for that reservation only, so an entry left behind by a bulk free
// (PKillAll, FRestorBootState) says nothing about the slot's next owner. A
// slot is reclaimed only when its word is still the recorded one, the entry
// is valid, and that process is provably gone: no process of that pid, a
// zombie, or one that started at another time. The entry is
// cleared by compare-and-swap first, so one party frees it.
//
// Process ids mean something only within one pid namespace: the receiver
// writes its namespace into the tail, and an emitter of another namespace
// records nothing. Nothing here throws; without a tail every call does nothing.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <tavelo/buffer/buffer.h>
#include <tavelo/errors/error_record.h>
#include <tavelo/platform/named_mapping.h>
#include <tavelo/platform/unique_fd.h>

TAVELO_API_BEGIN
namespace tavelo::messaging {

inline constexpr std::uint32_t kTailMagic = 0x54425654;  // "TVBT" in memory order
inline constexpr std::uint16_t kTailVersion = 1;
inline constexpr std::size_t kTailAlignment = 64;

struct TTailHeader {
  std::uint32_t Magic;         // 0: kTailMagic once laid out (written last)
  std::uint16_t Version;       // 4: kTailVersion
  std::uint16_t Reserved;      // 6: 0
  std::uint64_t PidNamespace;  // 8: the creator's, 0 when unknown
  std::uint64_t Token;         // 16: random, names this object's creation
  std::uint64_t NextSequence;  // 24: the identity the next record taken gets
};

// The steps of a take, in the order they are made; each is stored (release)
// once the fields it vouches for are written.
enum class TakeState : std::uint32_t {
  None = 0,      // nothing in hand
  Intent = 1,    // Record holds slot's item, about to be taken from the
                 // sent word of generation Generation (the take leaves
                 // buffer::receiverTakenWord of it: in hand exactly when the
                 // slot's word is that one)
  Taken = 2,     // taken; not yet in any log
  Placing = 3,   // the log's end, measured under its lock, is Offset; the
                 // record is not written (the file may be grown to hold it)
  Reserved = 4,  // the log was grown to hold it at Offset while locked: no
                 // other writer can write there; written or zeros
};

struct TTakeJournal {
  std::uint64_t Sequence;    // 0: the record's identity
  std::uint32_t State;       // 8: TakeState
  std::uint16_t Slot;        // 12
  std::uint16_t Generation;  // 14: the taken slot's generation bytes when sent
  std::uint64_t LogDevice;   // 16: the log file's st_dev and st_ino
  std::uint64_t LogInode;    // 24
  std::int64_t Offset;       // 32: where in it the record goes
  std::uint8_t Record[720];  // 40: the record's bytes
  char LogPath[4096];        // 760: absolute, NUL-terminated
};

struct TSlotHolder {
  // 0: the pid (low 32 bits, 0 when none recorded) and above it
  // holderCheck(slot, pid, StartTime, SlotWord): one word, changed at once.
  std::uint64_t PidAndCheck;
  std::uint64_t StartTime;  // 8: clock ticks after boot
  std::uint32_t SlotWord;   // 16: the slot's state word (Used, Sent, generation) when held
  std::uint32_t Reserved;   // 20: 0
};

struct TBufferTail {
  TTailHeader Head;
  TTakeJournal Journal;
  TSlotHolder Holders[buffer::kSlotCount];
};

// Every structure here crosses processes: each offset is fixed.
static_assert(sizeof(TTailHeader) == 32 && offsetof(TTailHeader, Version) == 4 &&
              offsetof(TTailHeader, PidNamespace) == 8 && offsetof(TTailHeader, Token) == 16 &&
              offsetof(TTailHeader, NextSequence) == 24);
static_assert(sizeof(TTakeJournal) == 4856 && offsetof(TTakeJournal, State) == 8 &&
              offsetof(TTakeJournal, Slot) == 12 && offsetof(TTakeJournal, Generation) == 14 &&
              offsetof(TTakeJournal, LogDevice) == 16 && offsetof(TTakeJournal, LogInode) == 24 &&
              offsetof(TTakeJournal, Offset) == 32 && offsetof(TTakeJournal, Record) == 40 &&
              offsetof(TTakeJournal, LogPath) == 760);
static_assert(sizeof(TSlotHolder) == 24 && offsetof(TSlotHolder, PidAndCheck) == 0 &&
              offsetof(TSlotHolder, StartTime) == 8 && offsetof(TSlotHolder, SlotWord) == 16);
static_assert(sizeof(TBufferTail) == 31288 && offsetof(TBufferTail, Journal) == 32 &&
              offsetof(TBufferTail, Holders) == 4888);
static_assert(sizeof(TTakeJournal::Record) == errors::kErrorRecordSize, "the journal holds one whole record");
static_assert(std::is_trivially_copyable_v<TBufferTail> && std::is_standard_layout_v<TBufferTail>,
              "the tail is a plain memory image");
static_assert(std::has_unique_object_representations_v<TBufferTail>, "no hidden padding in the tail");

// Where the tail starts in an object whose buffer is `totalSize` bytes long,
// and how long such an object is:
//   tailOffset(64979) == 65024;  objectSize(64979) == 96312
constexpr std::size_t tailOffset(std::int64_t totalSize) {
  return (static_cast<std::size_t>(totalSize) + kTailAlignment - 1) / kTailAlignment * kTailAlignment;
}
constexpr std::size_t objectSize(std::int64_t totalSize) { return tailOffset(totalSize) + sizeof(TBufferTail); }
static_assert(tailOffset(64979) == 65024 && objectSize(64979) == 96312, "the example above");

// The check word of a holder entry.
constexpr std::uint32_t holderCheck(std::size_t slot, std::uint32_t pid, std::uint64_t startTime,
                                    std::uint32_t slotWord) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(slot) << 32) ^ pid;
  h ^= startTime + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
  h ^= slotWord + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  const auto check = static_cast<std::uint32_t>(h ^ (h >> 32));
  return check == 0 ? 1 : check;  // 0 never marks a valid entry
}

// A receiver's buffer object, created exclusively and locked.
struct BufferObject {
  platform::MappingView view;          // the whole object
  platform::MappingHandle handle = 0;  // the seam's handle (fake mappings), else 0
  platform::sys::UniqueFd lock;        // the object's own descriptor, flock held (real objects)
  std::string name;                    // its shared-memory name (real objects)
  std::size_t totalSize = 0;           // the buffer's part
  int error = 0;                       // errno of a failed creation
  explicit operator bool() const noexcept { return static_cast<bool>(view); }
  [[nodiscard]] TBufferTail* tail() const noexcept;
};

// Removes the names of the objects createBufferObject made in this process
// (a program that ends on a signal calls it, as releaseCreatedMappings).
void releaseBufferObjects() noexcept;

// Whether `tail` (in a view of `viewSize` bytes whose tail is at offset
// `at`) is a laid-out tail of this version.
bool tailValid(const std::byte* view, std::size_t viewSize, std::size_t at) noexcept;

class SlotHolders {
 public:
  SlotHolders() = default;
  ~SlotHolders();
  SlotHolders(const SlotHolders&) = delete;
  SlotHolders& operator=(const SlotHolders&) = delete;

  // The receiver's side: lays out the tail of the object at `object` whose
  // buffer is `totalSize` bytes (zeroed but for its token, pid namespace,
  // the magic last) and uses it. The caller keeps the object mapped.
  bool create(std::byte* object, std::size_t totalSize) noexcept;
  // The emitter's side: maps the whole object of `mappingName` and uses its
  // tail when it is valid and of the same pid namespace.
  bool open(std::string_view mappingName, std::int64_t totalSize) noexcept;
  void hold(buffer::UWord slot) noexcept;
  void release(buffer::UWord slot) noexcept;
  // Frees the reserved slots of `buffer` whose holder is provably gone; their count.
  std::size_t reclaim(buffer::TOBuffer& buffer) noexcept;
  // Clears every holder entry: a buffer whose slots were all freed at once
  // (PKillAll, FRestorBootState) has no holder left.
  void clearAll() noexcept;
  [[nodiscard]] bool active() const noexcept { return m_tail != nullptr; }

 private:
  void drop() noexcept;

  std::byte* m_object = nullptr;  // the buffer's header, at the object's start
  TBufferTail* m_tail = nullptr;
  platform::MappingView m_view;  // the emitter's own view of the object
  bool m_viewFromSeam = false;
};

}  // namespace tavelo::messaging
TAVELO_API_END
