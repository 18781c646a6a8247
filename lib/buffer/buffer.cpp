#include <tavelo/buffer/buffer.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

#include <tavelo/errors/outcome_codes.h>
#include <tavelo/errors/trace.h>
#include "lib/buffer/local_heap.h"
#include "lib/buffer/u_buffer.h"

namespace tavelo::buffer {
namespace {

using errors::TPError;

// The texts each traced operation puts in Path, stored exactly.
constexpr std::string_view kTextPinit =
    "Pinit ( _BuffNumber , _BuffSize : UWord ; __Share : TOBufferMode ;  VAR PErr : TPError; "
    "Err2File : B";
constexpr std::string_view kTextFAlloc = "$TOBuffer.FAlloc ( Pt : Pointer ) : TPError;$";
constexpr std::string_view kTextFSubscribe = "$TOBuffer.FSubscribe ( Pt : Pointer ) : TPError;$";
constexpr std::string_view kTextPDoneVirt = "$TOBuffer.PDoneVirt$";
constexpr std::string_view kTextFRestorBootState = "$TOBuffer.FRestorBootState : TPError$";
constexpr std::string_view kTextFSendItem = "$TOBuffer.FSendItem ( Id : UWord ) : TPError;$";
constexpr std::string_view kTextFKillItem = "$TOBuffer.FKillItem ( Id : UWord ) : TPError;$";
static_assert(kTextPinit.size() == errors::kTextCapacity, "Pinit's text fills Path exactly");

constexpr std::string_view kClassName = "TOBuffer";

// Shared header fields are read and written through std::atomic_ref, in place,
// so that the layout stays as it is. Only the 8- and 16-bit fields are accessed
// so: they keep their natural alignment in the packed header. Item and
// TotalSize are written only while a header is laid out or restored and are
// read as plain values (Item only as "is there an item").
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free,
              "a slot byte must be claimed without a lock: other processes share it");
static_assert(std::atomic_ref<std::uint16_t>::is_always_lock_free,
              "UsedCount and the counts must change without a lock: other processes share them");
static_assert(std::atomic_ref<std::uint16_t>::required_alignment <= alignof(TGlobalMem),
              "the header's alignment suffices for atomic 16-bit fields");

template <typename T>
std::atomic_ref<T> shared(T& field) noexcept {
  return std::atomic_ref<T>(field);
}

// Relaxed: a count or a mark read on its own publishes nothing; the claims
// below carry the ordering.
template <typename T>
T load(T& field) noexcept {
  return shared(field).load(std::memory_order_relaxed);
}

template <typename T>
void store(T& field, T value) noexcept {
  shared(field).store(value, std::memory_order_relaxed);
}

// The slot word (global_mem.h): Used, Sent and the generation, changed only by
// compare-and-swap of the whole word.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free,
              "a slot word must change without a lock: other processes share it");
static_assert(std::atomic_ref<std::uint32_t>::required_alignment <= kHeaderMemoryAlignment,
              "4-aligned header memory makes every slot word usable atomically");

std::atomic_ref<std::uint32_t> slotWord(TBuffSlot& slot) noexcept {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(&slot.Used));
}

std::uint32_t generationOf(std::uint32_t word) noexcept { return word >> kWordGenerationShift; }

// The bytes as every peer reads them: in use while Used is not 0, sent while
// Sent is 1, reserved while Used is 1 and Sent 0.
constexpr std::uint32_t kWordUsedMask = 0x0000'00FFu;
constexpr std::uint32_t kWordSentMask = 0x0000'FF00u;
constexpr std::uint32_t kWordGenerationMask = 0xFFFF'0000u;
bool inUse(std::uint32_t word) noexcept { return (word & kWordUsedMask) != 0; }
bool isSent(std::uint32_t word) noexcept { return (word & kWordSentMask) == kWordSent; }
bool reservedOnly(std::uint32_t word) noexcept { return (word & (kWordUsedMask | kWordSentMask)) == kWordUsed; }

// The generation after `word`'s, never 0: a freed word is then never 0, which
// an object's table of claims reads as "never held".
// The receiver's mark is not carried over: a reservation's word never has it.
std::uint32_t nextGeneration(std::uint32_t word) noexcept {
  const std::uint32_t next = (generationOf(word) + 1) & 0x7FFFu;
  return next == 0 ? 1 : next;
}

std::size_t boundedCount(std::uint16_t count) noexcept { return std::min<std::size_t>(count, kSlotCount); }

// 4 bytes, not the record's 2: the slot words are accessed as 32-bit atomics.
bool aligned(const void* memory) noexcept {
  return reinterpret_cast<std::uintptr_t>(memory) % kHeaderMemoryAlignment == 0;
}

// Writes the counts and clears all 1100 slots; the caller gives the items and
// then sets InitMark. The mark is dropped first, so that memory laid out again,
// or a local set-up that fails half-way, never shows 165 over a partial layout.
void layOutCounts(TGlobalMem& mem, TOBufferMode mode, UWord number, UWord size, std::int32_t total) noexcept {
  store(mem.InitMark, std::uint8_t{0});
  store(mem.Mode, static_cast<std::uint8_t>(mode));
  store(mem.Subscribers, std::uint8_t{0});
  store(mem.ItemNumber, number);
  store(mem.ScanNumber, number);
  store(mem.ItemSize, size);
  mem.TotalSize = total;
  store(mem.UsedCount, std::uint16_t{0});
  for (TBuffSlot& slot : mem.Slots) {
    // Free; the generation goes on from where it was, so that a claim on the
    // memory's earlier layout never matches a word of this one.
    std::atomic_ref<std::uint32_t> word = slotWord(slot);
    word.store(word.load(std::memory_order_relaxed) & kWordGenerationMask, std::memory_order_relaxed);
    slot.Item = 0;
  }
}

// Written last: release, so that a subscriber reading 165 with acquire sees the
// counts and slots laid out before it.
void markLaidOut(TGlobalMem& mem) noexcept { shared(mem.InitMark).store(kInitMark, std::memory_order_release); }

}  // namespace

TOBuffer::~TOBuffer() { releaseOwnBlocks(); }

TPError TOBuffer::leave(std::uint8_t code, std::uint16_t subCode, std::string_view msg) noexcept {
  return errors::FErrLeave(0, &Err, code, subCode, msg);
}

// Leaves a send or a free. The operation's text goes into Path only when the
// record is reported: every leave cuts Path back to empty, so otherwise the
// text would be bytes past its length, which nothing reads. The item cycle
// then stores no text at all, and nothing of the record is queued ahead of the
// slot word's compare-and-swap.
[[gnu::always_inline]] inline TPError TOBuffer::leave(std::string_view path, std::uint8_t code, std::uint16_t subCode,
                                                      std::string_view msg) noexcept {
  if (Err.Active != 0 && (code != 0 || Err.Trace != 0)) Err.Path.assign(path);
  return errors::FErrLeave(0, &Err, code, subCode, msg);
}

TGlobalMem* TOBuffer::header() const noexcept {
  if (_PtGlobalMem == nullptr || reinterpret_cast<std::byte*>(_PtGlobalMem) != m_knownMem ||
      m_knownSize < kHeaderSize) {
    return nullptr;
  }
  return _PtGlobalMem;
}

bool TOBuffer::ownsHeader() const noexcept { return m_ownHeader != nullptr && _PtGlobalMem == m_ownHeader; }

void TOBuffer::knowMemory(void* memory, std::size_t size) noexcept {
  m_claims.fill(0);  // claims on other memory mean nothing here
  m_knownMem = static_cast<std::byte*>(memory);
  m_knownSize = memory == nullptr ? 0 : size;
}

[[gnu::always_inline]] inline std::span<std::byte> TOBuffer::itemOfHeader(std::size_t index) const noexcept {
  if (ownsHeader()) {
    if (index >= m_ownItemCount) return {};
    return {m_ownItems[index], m_ownItemSize};
  }
  // The item rule: from this process's own view, never from the Item field.
  const std::int64_t offset = itemOffset(static_cast<std::uint32_t>(index), BuffSize);
  if (static_cast<std::uint64_t>(offset) + BuffSize > m_knownSize) return {};
  return {m_knownMem + offset, BuffSize};
}

std::span<std::byte> TOBuffer::itemSpan(std::size_t index) const noexcept {
  if (header() == nullptr) return {};
  return itemOfHeader(index);
}

std::span<std::byte> TOBuffer::itemAt(UWord Id) const {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ItemNumber))) return {};
  return itemSpan(Id);
}

void TOBuffer::releaseOwnBlocks() noexcept {
  for (std::size_t i = 0; i < m_ownItemCount; ++i) {
    heap::releaseBlock(m_ownItems[i]);
    m_ownItems[i] = nullptr;
  }
  m_ownItemCount = 0;
  m_ownItemSize = 0;
  if (m_ownHeader != nullptr) {
    if (m_knownMem == reinterpret_cast<std::byte*>(m_ownHeader)) knowMemory(nullptr, 0);
    heap::releaseBlock(m_ownHeader);
    m_ownHeader = nullptr;
  }
}

TPError TOBuffer::Pinit(std::uint8_t ErrActive, std::uint8_t ErrTrace, std::uint8_t Route, UWord _BuffNumber,
                        UWord _BuffSize, TOBufferMode ShareMode, TPError& PErr) {
  if (ShareMode == TOBufferMode::bmSubscriber) return leave(errors::kCodeSuccess, errors::kSubSuccess);

  // The blocks of an earlier local set-up would be out of reach once the
  // defaults drop the header.
  releaseOwnBlocks();
  PSetDefaults();
  PErr = &Err;
  Err.Active = ErrActive;
  Err.Trace = ErrTrace;
  errors::PErrInitObj(&VGBufferUnitErr, &Err, kClassName, "", Route);
  Err.Path.assign(kTextPinit);
  if (_BuffNumber > kSlotCount) return leave(errors::kCodeBadCall, errors::kSubTooManyItems);

  Share = ShareMode;
  Err2File = Route;
  BuffNumber = _BuffNumber;
  BuffSize = _BuffSize;
  BuffTotal = static_cast<std::int32_t>(laidOutSize(_BuffNumber, _BuffSize));
  _PtGlobalMem = nullptr;
  if (Share == TOBufferMode::bmShared && BuffTotal > kMaxSharedTotal) {
    return leave(errors::kCodeResource, errors::kSubSharedTooLarge);
  }
  if (Share == TOBufferMode::bmLocal && !layOutLocal()) {
    return leave(errors::kCodeResource, errors::kSubLocalMemory);
  }
  PInitVirt();
  return leave(errors::kCodeSuccess, errors::kSubSuccess);
}

bool TOBuffer::layOutLocal() noexcept {
  void* const block = heap::allocateBlock(kLocalHeaderBlockSize);
  if (block == nullptr) return false;
  m_ownHeader = static_cast<TGlobalMem*>(block);
  _PtGlobalMem = m_ownHeader;
  knowMemory(block, kLocalHeaderBlockSize);
  TGlobalMem& mem = *m_ownHeader;
  store(mem.BootNumber, BuffNumber);
  layOutCounts(mem, Share, BuffNumber, BuffSize, BuffTotal);

  m_ownItemSize = load(mem.ItemSize);
  const std::size_t count = boundedCount(load(mem.ItemNumber));
  for (std::size_t i = 0; i < count; ++i) {
    void* const item = heap::allocateBlock(m_ownItemSize);  // a size of 0 gives none
    if (item == nullptr) return false;
    m_ownItems[i] = static_cast<std::byte*>(item);
    m_ownItemCount = static_cast<std::uint16_t>(i + 1);
    mem.Slots[i].Item = static_cast<std::uint32_t>(i + 1);  // the item rule: i + 1 for local
  }
  markLaidOut(mem);
  return true;
}

void TOBuffer::PSetDefaults() {
  Share = TOBufferMode::bmLocal;
  BuffNumber = 0;
  BuffSize = 0;
  BuffTotal = 0;
  _PtGlobalMem = nullptr;
  Err2File = errors::RouteFile;
}

void TOBuffer::PInitVirt() {}

void TOBuffer::PDoneVirt() {
  Err.Path.assign(kTextPDoneVirt);
  if (_PtGlobalMem == nullptr) return;
  // Only a block this object allocated is emptied and released, whatever the
  // header's Mode byte says: memory given by a caller, or a header of another
  // object, is never handed to the heap.
  if (ownsHeader() && header() != nullptr) {
    PKillAll();
    knowMemory(nullptr, 0);
    if (heap::releaseBlock(m_ownHeader)) {
      m_ownHeader = nullptr;
    } else {
      leave(errors::kCodeResource, errors::kSubReleaseFailed, errors::kMsgTGlobalMem);
    }
  }
  leave(errors::kCodeSuccess, errors::kSubSuccess);
}

TPError TOBuffer::FAlloc(void* Pt, std::size_t PtSize) {
  Err.Path.assign(kTextFAlloc);
  if (Share == TOBufferMode::bmLocal) return leave(errors::kCodeBadCall, errors::kSubHeaderInLocalMode);
  if (Pt == nullptr) return leave(errors::kCodeNilAddress, errors::kSubNilAddress);
  const std::int64_t needed = std::max<std::int64_t>(BuffTotal, laidOutSize(BuffNumber, BuffSize));
  if (BuffNumber > kSlotCount || PtSize < static_cast<std::uint64_t>(needed) || !aligned(Pt)) {
    return leave(errors::kCodeBadCall, errors::kSubHeaderTooLarge);
  }

  _PtGlobalMem = static_cast<TGlobalMem*>(Pt);
  knowMemory(Pt, PtSize);
  TGlobalMem& mem = *_PtGlobalMem;
  layOutCounts(mem, Share, BuffNumber, BuffSize, BuffTotal);
  for (std::size_t i = 0; i < BuffNumber; ++i) {
    // The item rule: the item's offset from the header's start.
    mem.Slots[i].Item = static_cast<std::uint32_t>(itemOffset(static_cast<std::uint32_t>(i), BuffSize));
  }
  markLaidOut(mem);
  return leave(errors::kCodeSuccess, errors::kSubSuccess);
}

TPError TOBuffer::FSubscribe(void* Pt, std::size_t PtSize) {
  Err.Path.assign(kTextFSubscribe);
  if (Pt == nullptr) return leave(errors::kCodeNilAddress, errors::kSubNilAddress);
  _PtGlobalMem = static_cast<TGlobalMem*>(Pt);
  const bool usable = aligned(Pt) && PtSize >= static_cast<std::size_t>(kTotalSizeBase);
  knowMemory(usable ? Pt : nullptr, PtSize);

  if (PtSize > offsetof(TGlobalMem, InitMark)) {
    // Acquire: pairs with the release of markLaidOut, so the fields read below
    // are those laid out before the mark.
    auto& mark = *(static_cast<std::uint8_t*>(Pt) + offsetof(TGlobalMem, InitMark));
    if (shared(mark).load(std::memory_order_acquire) != kInitMark) {
      return leave(errors::kCodeBadCall, errors::kSubBadInitMark);
    }
  }
  TGlobalMem* const mem = header();
  if (mem == nullptr) return leave(errors::kCodeBadCall, errors::kSubHeaderTooLarge);
  const UWord number = load(mem->ItemNumber);
  const UWord size = load(mem->ItemSize);
  const std::int64_t total = laidOutSize(number, size);
  if (number > kSlotCount || total > kMaxSharedTotal || static_cast<std::uint64_t>(total) > PtSize) {
    return leave(errors::kCodeBadCall, errors::kSubHeaderTooLarge);
  }
  Share = static_cast<TOBufferMode>(load(mem->Mode));
  BuffNumber = number;
  BuffSize = size;
  BuffTotal = mem->TotalSize;
  return leave(errors::kCodeSuccess, errors::kSubSuccess);
}

bool TOBuffer::FAddSubscriber() {
  TGlobalMem* const mem = header();
  if (mem == nullptr) return false;
  // Relaxed: a count, publishing nothing; the CAS keeps two subscribers from
  // both taking the 200th place.
  std::atomic_ref<std::uint8_t> count = shared(mem->Subscribers);
  std::uint8_t seen = count.load(std::memory_order_relaxed);
  while (seen < kMaxSubscribers) {
    if (count.compare_exchange_weak(seen, static_cast<std::uint8_t>(seen + 1), std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

UWord TOBuffer::FReserveItem(void*& Item) {
  // Item is written once, at the end: no store queued ahead of the claim.
  TGlobalMem* const mem = header();
  if (mem == nullptr) {
    Item = nullptr;
    return 0;
  }
  const std::size_t scan = boundedCount(load(mem->ScanNumber));  // read once
  for (std::size_t i = 0; i < scan; ++i) {
    TBuffSlot& slot = mem->Slots[i];
    std::uint32_t seen = slotWord(slot).load(std::memory_order_relaxed);
    if (inUse(seen) || slot.Item == 0) continue;
    const std::span<std::byte> item = itemOfHeader(i);  // the header was checked above
    if (item.data() == nullptr) continue;               // outside the memory: never handed out
    // Reserved, not sent, the next generation: whoever held an older word of
    // this slot can no longer change it.
    const std::uint32_t claimed = kWordUsed | (nextGeneration(seen) << kWordGenerationShift);
    // Acquire on success: the consumer that freed this slot (release in
    // FKillItem) has finished with the item's bytes before the caller writes
    // them. A lost claim means another emitter took the slot: go on scanning.
    if (!slotWord(slot).compare_exchange_strong(seen, claimed, std::memory_order_acquire, std::memory_order_relaxed)) {
      continue;
    }
    shared(mem->UsedCount).fetch_add(1, std::memory_order_relaxed);  // a count only
    m_claims[i] = claimed;
    Item = item.data();
    return static_cast<UWord>(i);
  }
  Item = nullptr;
  return 0;
}

// Why a send or free from `claim` (0: none held) was refused, `word` being the
// slot's word read after: not in use, or reused since this object's claim (a
// later generation, or in use again after this object freed it).
std::uint16_t TOBuffer::refusal(std::uint32_t claim, std::uint32_t word) noexcept {
  if (!inUse(word)) return errors::kSubSlotNotInUse;
  if (claim != 0 && (generationOf(word) != generationOf(claim) || !inUse(claim))) {
    return errors::kSubSlotReused;
  }
  return 0;
}

TPError TOBuffer::FSendItem(UWord Id) {
  TGlobalMem* const mem = header();
  if (mem == nullptr) return leave(kTextFSendItem, errors::kCodeResource, errors::kSubMissing, errors::kMsgPtGlobalMem);
  if (Id >= boundedCount(load(mem->ItemNumber)))
    return leave(kTextFSendItem, errors::kCodeBadCall, errors::kSubIdOutOfRange);
  TBuffSlot& slot = mem->Slots[Id];
  // From the word this object reserved, when it holds one; a slot reserved
  // elsewhere (no claim of ours) from the word read now.
  const std::uint32_t claim = m_claims[Id];
  std::uint32_t seen = slotWord(slot).load(std::memory_order_relaxed);
  for (;;) {
    if (const std::uint16_t sub = refusal(claim, seen); sub != 0)
      return leave(kTextFSendItem, errors::kCodeBadCall, sub);
    if (isSent(seen)) return leave(kTextFSendItem, errors::kCodeBadCall, errors::kSubAlreadySent);
    if (claim != 0 && seen != claim)
      return leave(kTextFSendItem, errors::kCodeBadCall, errors::kSubAlreadySent);  // taken
    if (slot.Item == 0) return leave(kTextFSendItem, errors::kCodeNilAddress, errors::kSubNilAddress);
    // Release: the item's bytes written before the send are visible to a
    // reader whose take (acquire) sees Sent 1.
    const std::uint32_t sent = (seen & ~kWordSentMask) | kWordSent;
    if (slotWord(slot).compare_exchange_strong(seen, sent, std::memory_order_release, std::memory_order_relaxed)) {
      if (claim != 0) m_claims[Id] = sent;
      return leave(kTextFSendItem, errors::kCodeSuccess, errors::kSubSuccess);
    }
    // Changed under us: judged again from the word found.
  }
}

TPError TOBuffer::FKillItem(UWord Id) {
  TGlobalMem* const mem = header();
  if (mem == nullptr) return leave(kTextFKillItem, errors::kCodeResource, errors::kSubMissing, errors::kMsgPtGlobalMem);
  if (Id >= boundedCount(load(mem->ScanNumber)))
    return leave(kTextFKillItem, errors::kCodeBadCall, errors::kSubIdOutOfRange);
  TBuffSlot& slot = mem->Slots[Id];
  // The owner frees from exactly the word it holds (reserved, sent by it, or
  // taken by it). An object that never held the slot (a receiver told of it
  // by a notice) frees from the word read now. An object whose claim has
  // ended (it freed the slot) finds a reused slot refused: a late second free
  // never reaches the next owner.
  const std::uint32_t claim = m_claims[Id];
  std::uint32_t seen = slotWord(slot).load(std::memory_order_relaxed);
  for (;;) {
    if (const std::uint16_t sub = refusal(claim, seen); sub != 0)
      return leave(kTextFKillItem, errors::kCodeBadCall, sub);
    const std::uint32_t from = claim != 0 ? claim : seen;
    // Free: Used 0, Sent 0, the generation kept. Release: the consumer's reads
    // of the item come before the next claim of the slot (acquire in
    // FReserveItem). Only the party whose exchange succeeds counts the free.
    const std::uint32_t freed = from & kWordGenerationMask;
    if (slotWord(slot).compare_exchange_strong(seen = from, freed, std::memory_order_release,
                                               std::memory_order_relaxed)) {
      shared(mem->UsedCount).fetch_sub(1, std::memory_order_relaxed);  // a count only
      // Only an owner's claim is remembered as ended: a receiver freeing on
      // notices (no claim) frees the slot's next use as freely.
      if (claim != 0) m_claims[Id] = freed;
      return leave(kTextFKillItem, errors::kCodeSuccess, errors::kSubSuccess);
    }
    // Our claim's word is gone (the receiver took a sent item of ours, or
    // another party freed it): judged from the word found, as a non-owner's
    // free would be when the generation is still ours.
    if (claim != 0) {
      if (const std::uint16_t sub = refusal(claim, seen); sub != 0)
        return leave(kTextFKillItem, errors::kCodeBadCall, sub);
      return leave(kTextFKillItem, errors::kCodeBadCall, errors::kSubSlotReused);
    }
  }
}

bool TOBuffer::freeAbandoned(UWord Id) noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ScanNumber))) return false;
  return freeAbandoned(Id, slotWord(mem->Slots[Id]).load(std::memory_order_relaxed));
}

bool TOBuffer::freeAbandoned(UWord Id, std::uint32_t expectedWord) noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ScanNumber))) return false;
  TBuffSlot& slot = mem->Slots[Id];
  std::uint32_t seen = expectedWord;
  if (!reservedOnly(seen)) return false;
  // From that reserved word only: a slot sent, freed or reserved again
  // meanwhile stays as it is.
  if (!slotWord(slot).compare_exchange_strong(seen, seen & kWordGenerationMask, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    return false;
  }
  shared(mem->UsedCount).fetch_sub(1, std::memory_order_relaxed);  // a count only
  m_claims[Id] = 0;
  return true;
}

bool TOBuffer::slotReserved(UWord Id) const noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ItemNumber))) return false;
  const std::uint32_t word = slotWord(mem->Slots[Id]).load(std::memory_order_relaxed);
  return reservedOnly(word);
}

bool TOBuffer::takeSent(UWord Id) noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ItemNumber))) return false;
  TBuffSlot& slot = mem->Slots[Id];
  // The emitter that sent the item takes it back from exactly the word of its
  // send; anyone else takes it as its receiver, from the sent word read now.
  const std::uint32_t claim = m_claims[Id];
  if (!(inUse(claim) && isSent(claim))) return takeSentFrom(Id, slotWord(slot).load(std::memory_order_relaxed));
  std::uint32_t seen = claim;
  // Acquire: pairs with the release of FSendItem. The emitter holds the slot
  // (reserved, same generation) until its FKillItem.
  const std::uint32_t taken = seen & ~kWordSentMask;
  if (!slotWord(slot).compare_exchange_strong(seen, taken, std::memory_order_acquire, std::memory_order_relaxed)) {
    return false;
  }
  m_claims[Id] = taken;
  return true;
}

bool TOBuffer::takeSentFrom(UWord Id, std::uint32_t sentWord) noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ItemNumber)) || !isSent(sentWord) || !inUse(sentWord)) {
    return false;
  }
  // Acquire: pairs with the release of FSendItem, so the item's bytes written
  // before the send are the ones read after this. The receiver holds the slot
  // (in use, marked as taken by it) until its FKillItem.
  std::uint32_t seen = sentWord;
  const std::uint32_t taken = receiverTakenWord(sentWord);
  if (!slotWord(mem->Slots[Id])
           .compare_exchange_strong(seen, taken, std::memory_order_acquire, std::memory_order_relaxed)) {
    return false;
  }
  m_claims[Id] = taken;
  return true;
}

std::uint32_t TOBuffer::sentWord(UWord Id) const noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ItemNumber))) return 0;
  // Acquire: pairs with the emitter's send, after which the item is whole.
  const std::uint32_t word = slotWord(mem->Slots[Id]).load(std::memory_order_acquire);
  return inUse(word) && isSent(word) ? word : 0;
}

std::uint32_t TOBuffer::slotWordNow(UWord Id) const noexcept {
  TGlobalMem* const mem = header();
  if (mem == nullptr || Id >= boundedCount(load(mem->ItemNumber))) return 0;
  return slotWord(mem->Slots[Id]).load(std::memory_order_acquire);
}

void TOBuffer::PKillAll() {
  TGlobalMem* mem = header();
  if (mem == nullptr) return;
  const std::size_t scan = boundedCount(load(mem->ScanNumber));  // read once
  for (std::size_t i = 0; i < scan; ++i) {
    // Looked up again each time: an overriding FKillItem may end the header.
    mem = header();
    if (mem == nullptr) return;
    if (load(mem->Slots[i].Used) == 0) continue;
    // Every slot in use goes, whoever holds it: freed from the word read now.
    m_claims[i] = 0;
    FKillItem(static_cast<UWord>(i));
  }
}

TPError TOBuffer::FRestorBootState() {
  Err.Path.assign(kTextFRestorBootState);
  if (header() == nullptr) return leave(errors::kCodeResource, errors::kSubMissing, errors::kMsgPtGlobalMem);
  PKillAll();
  TGlobalMem* const mem = header();
  if (mem == nullptr) return leave(errors::kCodeResource, errors::kSubMissing, errors::kMsgPtGlobalMem);
  store(mem->Subscribers, std::uint8_t{0});
  store(mem->BootNumber, BuffNumber);
  store(mem->ItemNumber, BuffNumber);
  store(mem->ScanNumber, BuffNumber);
  store(mem->ItemSize, BuffSize);
  mem->TotalSize = BuffTotal;
  store(mem->UsedCount, std::uint16_t{0});
  return leave(errors::kCodeSuccess, errors::kSubSuccess);
}

}  // namespace tavelo::buffer
