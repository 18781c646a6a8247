#pragma once
// TOBuffer: a pool of up to 1100 fixed-size items with a slot table in a header
// of fixed layout (global_mem.h), shared between processes without locks.
//
// Three modes. bmLocal: Pinit allocates the header and one block per item from
// the process heap. bmShared: Pinit records count and sizes, and FAlloc lays the
// header and the items out in memory the caller maps (BuffTotal bytes at least).
// bmSubscriber: FSubscribe attaches to a header laid out elsewhere.
//
//   TOBuffer rx;  errors::TPError perr = nullptr;
//   rx.Pinit(0, 0, 1, 3, 10, TOBufferMode::bmShared, perr);  // BuffTotal 8849
//   rx.FAlloc(view, 8849);            // Code 0; slot 2's Item reads 8838
//   TOBuffer tx;
//   tx.FSubscribe(otherView, 8849);   // Code 0; BuffNumber 3, BuffSize 10
//   tx.FAddSubscriber();              // true; Subscribers 1
//   void* item = nullptr;
//   UWord id = tx.FReserveItem(item); // 0, item == otherView + 8818
//   tx.FSendItem(id);                 // Code 0; again: Code 10, SubCode 6
//   rx.itemAt(id);                    // the same 10 bytes, in view
//   rx.FKillItem(id);                 // Code 0; slot 0 free again
//
// Every traced operation (Pinit, FAlloc, FSubscribe, PDoneVirt,
// FRestorBootState, FSendItem, FKillItem) replaces Err.Path with its own text,
// records its outcome through FErrLeave (which reports it by the record's
// switches) and leaves Path empty; the outcome codes are in outcome_codes.h.
// FSendItem and FKillItem, on every item's path, store their text only when
// the record is reported: otherwise the bytes past the empty Path are left as
// they were.
// Nothing here throws.
//
// Memory safety. The object only touches memory it knows the size of: the
// local header block it allocated (8820 bytes), its own item blocks, or the
// PtSize bytes given to FAlloc or FSubscribe with _PtGlobalMem. Whatever a
// header says (counts, sizes, TotalSize, slot contents, changed at any time by
// another process), no access leaves that memory: counts are bounded by the
// 1100 slots, and an item is handed out only when it lies inside the memory.
// Header memory must be 4-byte aligned (a mapping's view or a heap block is):
// the slot words are 32-bit atomics.
//
// Without a usable header (none given, the given memory refused as too small or
// misaligned, or a local header released by PDoneVirt) FReserveItem gives no
// item, FAddSubscriber gives false, PKillAll does nothing, and FSendItem,
// FKillItem and FRestorBootState refuse with 8/2 "_PtGlobalMem".
//
// Concurrency between processes: every change of a slot's state is one
// compare-and-swap of its slot word (Used, Sent and a generation, global_mem.h).
// A reservation claims a free word and moves the generation on, so two
// emitters never get the same slot. The object remembers, per slot, the word of
// its own claim (reserved, sent or taken by it) and sends, takes back and frees
// from exactly that word: once the slot was freed and reserved again by another
// owner, a late FSendItem or FKillItem of this object is refused (10/12) and
// the new owner's reservation and Sent flag stay as they are. An object that
// never held a slot (a receiver freeing on a notice) acts from the word read at
// the time. UsedCount and Subscribers change by atomic read-modify-write in
// place. The memory orders are explained in buffer.cpp.

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <tavelo/buffer/global_mem.h>
#include <tavelo/errors/error_record.h>

TAVELO_API_BEGIN
namespace tavelo::buffer {

class TOBuffer {
 public:
  // All fields zero, as in an owner's zero-filled storage: mode bmSubscriber,
  // no header, an inactive record.
  TOBuffer() = default;
  // Releases the local blocks this object allocated and still holds.
  virtual ~TOBuffer();
  TOBuffer(const TOBuffer&) = delete;
  TOBuffer& operator=(const TOBuffer&) = delete;

  // Sets the buffer up. ShareMode bmSubscriber: outcome 0/0 and nothing else
  // (PErr not written). Otherwise PSetDefaults, PErr := &Err, the record gets
  // Active/Trace from the arguments and is initialized from the unit record
  // (class "TOBuffer", route Route), then:
  //   _BuffNumber > 1100                      -> 10/4, fields as PSetDefaults left them
  //   Share, Err2File, BuffNumber, BuffSize, BuffTotal = size * number + 8819 stored
  //   bmShared and BuffTotal > 65535          -> 8/1, no header
  //   bmLocal: header or an item not obtained -> 8/3, blocks got so far kept, InitMark unset
  //   otherwise PInitVirt, 0/0
  // Pinit(0, 0, 1, 4, 14179, bmShared, p) -> 0/0, BuffTotal 65535;
  // with 14180 bytes -> 8/1, BuffTotal 65539. Local blocks of an earlier set-up
  // are released first.
  errors::TPError Pinit(std::uint8_t ErrActive, std::uint8_t ErrTrace, std::uint8_t Route, UWord _BuffNumber,
                        UWord _BuffSize, TOBufferMode ShareMode, errors::TPError& PErr);

  // Share 2, Err2File 1, counts and sizes 0, no header. Releases nothing.
  virtual void PSetDefaults();
  // Called at the end of a successful set-up; does nothing here.
  virtual void PInitVirt();
  // Ends the buffer. No header (_PtGlobalMem nil): returns, no outcome, Path
  // keeps "$TOBuffer.PDoneVirt$". A local header this object allocated is
  // emptied (PKillAll) and its block released (8/4 "TGlobalMem" reported when
  // that fails, then it goes on); memory given by a caller is left as it is.
  // Then 0/0. _PtGlobalMem keeps its value, but the object no longer touches
  // it: only a new Pinit follows. A local buffer's item blocks are released by
  // that new set-up or by the destructor.
  virtual void PDoneVirt();
  // Lays the header out in the PtSize bytes at Pt: counts from the object's
  // copies, every slot cleared, slots below BuffNumber given their items,
  // InitMark 165 last. BootNumber and the byte at offset 3 are left as found.
  //   Share bmLocal                                   -> 10/3 (even with Pt nil)
  //   Pt nil                                          -> 6/5
  //   PtSize below BuffTotal (or below BuffNumber * BuffSize + 8819),
  //   BuffNumber above 1100, or Pt not 2-byte aligned -> 10/11, nothing written
  //   otherwise                                       -> 0/0
  virtual errors::TPError FAlloc(void* Pt, std::size_t PtSize);
  // Claims the lowest free slot (below ScanNumber) that has an item. Returns its
  // number and sets Item to the item's first byte in this process's own view or
  // block; no free slot (or no header): Item nullptr and 0. A slot lost to
  // another emitter between choosing and claiming is passed over for the next.
  virtual UWord FReserveItem(void*& Item);
  // Frees a reserved or sent slot: Id >= ScanNumber -> 10/8; not in use -> 10/5;
  // reused by another owner since this object's own claim ended -> 10/12;
  // otherwise UsedCount - 1, Sent 0, Used 0 and 0/0. The item's bytes stay.
  // The free is one compare-and-swap of the slot word: of two parties freeing
  // one slot at the same moment, one gets 0/0 and lowers UsedCount, the other
  // is refused.
  virtual errors::TPError FKillItem(UWord Id);
  // No header -> 8/2 "_PtGlobalMem". Otherwise PKillAll, then Subscribers 0,
  // BootNumber = ItemNumber = ScanNumber = BuffNumber, ItemSize = BuffSize,
  // TotalSize = BuffTotal, UsedCount 0, and 0/0. Mode, InitMark, Item stay.
  virtual errors::TPError FRestorBootState();
  // FKillItem on every slot in use below ScanNumber (read once).
  virtual void PKillAll();

  // Attaches to a header laid out elsewhere, in the PtSize bytes at Pt.
  //   Pt nil                                        -> 6/5, nothing changes
  //   (_PtGlobalMem := Pt from here on, even when a check fails)
  //   InitMark not 165                              -> 10/10
  //   ItemNumber > 1100, ItemNumber * ItemSize + 8819 > 65535 or > PtSize,
  //   or Pt not 2-byte aligned                      -> 10/11, the copies kept
  //   otherwise Share := Mode, BuffNumber := ItemNumber, BuffSize := ItemSize,
  //   BuffTotal := TotalSize                        -> 0/0
  // Writes nothing into the header and does not count the subscriber.
  errors::TPError FSubscribe(void* Pt, std::size_t PtSize);
  // Marks a reserved slot sent: Id >= ItemNumber -> 10/8; not in use -> 10/5;
  // reused by another owner since this object's claim -> 10/12; already sent
  // (or taken) -> 10/6; no item -> 6/5; otherwise 0/0. The item's bytes,
  // written before this call, are visible to whoever then reads the item.
  errors::TPError FSendItem(UWord Id);
  // Counts one more subscriber while fewer than 200 are counted: true; else false.
  bool FAddSubscriber();

  // Takes the sent item of slot Id: Sent 1 -> 0 in one compare-and-swap of the
  // slot word, so of a receiver and an emitter whose notice failed exactly one
  // takes it. The emitter that sent it takes back only that send's word, never
  // a later owner's item in the same slot.
  // True for the party that took it; the item's bytes written before the send
  // are then visible. The slot stays in use (reserved) until FKillItem.
  // False with no header, Id >= ItemNumber, or a slot not sent.
  //   FSendItem(2); takeSent(2) -> true; takeSent(2) -> false
  bool takeSent(UWord Id) noexcept;
  // A receiver's take of exactly the sent word `sentWord` (from sentWord()):
  // the slot's word becomes receiverTakenWord(sentWord), which neither the
  // emitter's take-back nor any later reservation of the slot makes. False
  // when the slot's word is no longer `sentWord`.
  bool takeSentFrom(UWord Id, std::uint32_t sentWord) noexcept;
  // Slot Id's word when its item is sent (read with acquire: the item is then
  // whole), else 0; 0 without a header or with Id >= ItemNumber.
  [[nodiscard]] std::uint32_t sentWord(UWord Id) const noexcept;
  // Slot Id's word as it is now; 0 without a header or with Id >= ItemNumber.
  [[nodiscard]] std::uint32_t slotWordNow(UWord Id) const noexcept;

  // Frees slot Id when it is reserved and not sent, from the word read now,
  // whoever reserved it: for the slot of an emitter that ended holding it. A
  // slot sent or freed meanwhile is left alone. True when freed. With
  // `expectedWord`, only from exactly that word (Used, Sent and generation as
  // the dead holder's reservation left them): a slot reserved again since is
  // another owner's and stays as it is.
  bool freeAbandoned(UWord Id) noexcept;
  bool freeAbandoned(UWord Id, std::uint32_t expectedWord) noexcept;

  // The slot word of this object's last claim on slot Id (what it reserved,
  // sent, took or freed last; its generation in the top 16 bits); 0 when it
  // never held the slot in this memory, or Id >= 1100.
  [[nodiscard]] std::uint32_t claimWord(UWord Id) const noexcept { return Id < kSlotCount ? m_claims[Id] : 0; }

  // True while slot Id is reserved (Used 1, Sent 0); false without a header
  // or with Id >= ItemNumber.
  [[nodiscard]] bool slotReserved(UWord Id) const noexcept;

  // Item Id's bytes in this process's own view or block, for its receiver.
  // Empty when there is no header, Id >= ItemNumber, or the item would not lie
  // inside the known memory.
  [[nodiscard]] std::span<std::byte> itemAt(UWord Id) const;

  errors::TError Err{};       // the object's own record: &Err is its TPError
  std::uint8_t Err2File = 0;  // the route given to Pinit
  TOBufferMode Share = TOBufferMode::bmSubscriber;
  TGlobalMem* _PtGlobalMem = nullptr;
  UWord BuffNumber = 0;
  UWord BuffSize = 0;
  std::int32_t BuffTotal = 0;

 private:
  [[nodiscard]] TGlobalMem* header() const noexcept;
  [[nodiscard]] bool ownsHeader() const noexcept;
  [[nodiscard]] std::span<std::byte> itemSpan(std::size_t index) const noexcept;
  // itemSpan once header() has been found usable.
  [[nodiscard]] std::span<std::byte> itemOfHeader(std::size_t index) const noexcept;
  void knowMemory(void* memory, std::size_t size) noexcept;
  bool layOutLocal() noexcept;
  void releaseOwnBlocks() noexcept;
  errors::TPError leave(std::uint8_t code, std::uint16_t subCode, std::string_view msg = {}) noexcept;
  errors::TPError leave(std::string_view path, std::uint8_t code, std::uint16_t subCode,
                        std::string_view msg = {}) noexcept;
  static std::uint16_t refusal(std::uint32_t claim, std::uint32_t word) noexcept;

  // The memory whose size is known; the header is usable only while
  // _PtGlobalMem points at its start.
  std::byte* m_knownMem = nullptr;
  std::size_t m_knownSize = 0;
  // A local set-up's blocks, which this object releases.
  TGlobalMem* m_ownHeader = nullptr;
  std::array<std::byte*, kSlotCount> m_ownItems{};
  std::uint16_t m_ownItemCount = 0;
  // Per slot, the word of this object's last claim: what it reserved, sent or
  // took, or freed last (Used 0). 0: it never held the slot in this memory.
  std::array<std::uint32_t, kSlotCount> m_claims{};
  UWord m_ownItemSize = 0;
};

}  // namespace tavelo::buffer
TAVELO_API_END
