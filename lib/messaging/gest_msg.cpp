#include "lib/messaging/gest_msg_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <variant>

#include <tavelo/errors/outcome_codes.h>
#include "lib/messaging/slot_holders_internal.h"
#include "lib/messaging/u_msg.h"
#include "platform/automation_internal.h"
#include "platform/message_boxes.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::messaging {
namespace {

using platform::AutomationValue;

constexpr std::uint16_t kDefaultItemSize = 2000;
constexpr std::uint8_t kDefaultKind = 0;

MonotonicClock g_clock = nullptr;

std::chrono::steady_clock::time_point now() noexcept {
  return g_clock != nullptr ? g_clock() : std::chrono::steady_clock::now();
}

// Forgets the kept copies whose item the receiver provably took: its slot's
// word carries the receiver's mark at the send's generation, or a later
// generation (the slot was freed and reserved again since). A word of 0 (a
// cut, or zero pages in place of a shrunk view) proves nothing. Asking about
// such a copy after a cut would compare generations on a circle the slot
// may have gone round by then, and give a second copy of the record.
void forgetTakenCopies(const buffer::TOBuffer& buffer, std::vector<std::uint32_t>& kept) noexcept {
  constexpr std::uint32_t kGeneration = 0x7FFF'0000u;
  for (std::size_t slot = 0; slot < kept.size(); ++slot) {
    if (kept[slot] == 0) continue;
    const std::uint32_t word = buffer.slotWordNow(static_cast<buffer::UWord>(slot));
    if (word == 0) continue;
    if ((word & kGeneration) != (kept[slot] & kGeneration) || (word & buffer::kWordTakenByReceiver) != 0) {
      kept[slot] = 0;
    }
  }
}

}  // namespace

void setQuietPeriodClock(MonotonicClock clock) noexcept { g_clock = clock; }

// One call on the mapping server with an answer of type T; nullopt when there
// is no server, the call fails, or the answer is of another type. A call that
// fails says how in m_serverTimedOut and m_serverRefusal.
template <typename T>
std::optional<T> TCGestMsg::askHub(std::string_view method, std::initializer_list<AutomationValue> args) noexcept {
  m_serverTimedOut = false;
  m_serverRefusal.clear();
  m_serverFailure.clear();
  platform::AutomationObject* const hub = FChannelHub();
  if (hub == nullptr) return std::nullopt;
  const platform::AutomationResult answer = hub->invoke(method, std::span(args.begin(), args.size()));
  if (answer) {
    if (const T* value = std::get_if<T>(&*answer)) return *value;
    return std::nullopt;
  }
  m_serverTimedOut = answer.error().code == ETIMEDOUT;
  try {
    m_serverRefusal = answer.errorName();
    m_serverFailure = answer.error().text;
  } catch (...) {
    // No memory for the name: the failure stays unnamed.
  }
  return std::nullopt;
}

TCGestMsg::TCGestMsg(Component* AOwner) noexcept : Component(AOwner) {}

TCGestMsg::~TCGestMsg() {
  endEmitterTurn();
  // Items nobody can answer for any more: to the sink rather than lost.
  giveUpAsking(true);
  // The buffer keeps its header address but never reads it again once its
  // owner is gone.
  keepMapping(0, {});
  // The holders' view of a receiver is its object's: given up first.
  m_holders.create(nullptr, 0);
  if (m_object.handle != 0) {
    // Nothing to do about a failure on the way out.
    static_cast<void>(platform::namedMappings().unmapViewOfFile(m_object.view.data));
    static_cast<void>(platform::namedMappings().closeHandle(m_object.handle));
  } else {
    platform::unmapExistingObject(m_object.view);
  }
}

void TCGestMsg::keepMapping(platform::MappingHandle mapping, platform::MappingView view) noexcept {
  platform::NamedMappings& mappings = platform::namedMappings();
  if (m_view) static_cast<void>(mappings.unmapViewOfFile(m_view.data));
  if (m_mapping != 0) static_cast<void>(mappings.closeHandle(m_mapping));
  m_mapping = mapping;
  m_view = view;
}

std::uint16_t TCGestMsg::FItemSize() { return kDefaultItemSize; }

std::uint8_t TCGestMsg::FMsgKind() { return kDefaultKind; }

void TCGestMsg::show(std::string_view text) noexcept {
  try {
    platform::messageBoxes().showPlain(text);
  } catch (...) {
    // A box that cannot be shown changes nothing of the outcome.
  }
}

namespace {

// _Linked is set by the thread that handles the announcement and read by
// every posting thread: an acquire load that sees it set sees the link's
// fields written before the release store that set it.
bool linkedNow(const bool& linked) noexcept {
  return std::atomic_ref<bool>(const_cast<bool&>(linked)).load(std::memory_order_acquire);
}
void setLinked(bool& linked, bool value) noexcept {
  std::atomic_ref<bool>(linked).store(value, std::memory_order_release);
}

}  // namespace

void TCGestMsg::PInitMsg(std::uint8_t ErrActive, std::uint8_t ErrTrace, std::uint8_t Err2File, std::uint8_t Role,
                         std::uint16_t NbItem, std::string_view AName) noexcept {
  if (_Initialized) return;
  _Initialized = true;
  _Role = Role;
  setLinked(_Linked, false);
  _NbItem = NbItem;
  try {
    _ItemSize = FItemSize();
    _Kind = FMsgKind();
  } catch (...) {
    // A descendant's size or kind that cannot be had: the defaults.
    _ItemSize = kDefaultItemSize;
    _Kind = kDefaultKind;
  }
  _Item = nullptr;
  _SlotId = 0;
  try {
    _Name.assign(AName.substr(0, kMsgNameLength));
    m_scratchBlock.reset(new std::byte[_ItemSize]());
  } catch (...) {
    m_scratchBlock.reset();  // no scratch: FGetItem gives nullptr while unlinked
  }
  _Scratch = m_scratchBlock.get();

  errors::TPError ignored = nullptr;
  if (_Role == kRoleReceiver) {
    _Buffer.Pinit(ErrActive, ErrTrace, Err2File, NbItem, _ItemSize, buffer::TOBufferMode::bmShared, ignored);
    // A buffer past the shared layout's 65535 bytes has no header an emitter
    // could use: refused here, with a word, rather than announced empty.
    if (_Buffer.BuffTotal > buffer::kMaxSharedTotal) {
      show(kMsgBufferTooLarge);
      return;
    }
    if (_FCreateChannel()) _PPostLink(_Handle);
  } else if (_Role == kRoleEmitter) {
    _Buffer.Pinit(ErrActive, ErrTrace, Err2File, NbItem, _ItemSize, buffer::TOBufferMode::bmSubscriber, ignored);
  }
}

bool TCGestMsg::_FCreateChannel() noexcept {
  try {
    const std::string name = (_Name + Name).substr(0, kMappingNameLength);
    // BuffTotal is at most 1100 * 65535 + 8819: it fits the size argument.
    const auto total = static_cast<std::uint32_t>(_Buffer.BuffTotal);
    // Created exclusively and locked before the server hears the name, laid
    // out before anyone is told of it: nothing of another's is used.
    BufferObject object = createBufferObject(name, total);
    m_createError = object.error;
    if (!object) {
      // Nothing that could be mapped is registered with the server.
      _Handle = 0;
      return false;
    }
    const std::optional<std::int32_t> handle =
        askHub<std::int32_t>(kOpenChannel, {AutomationValue{name}, AutomationValue{static_cast<std::int32_t>(total)}});
    if (!handle) {
      // Nobody heard of it: given up, the object removed.
      releaseBufferObject(object);
      _Handle = 0;
      return false;
    }
    m_object = std::move(object);
    _View = m_object.view.data;
    _Buffer.FAlloc(_View, total);
    m_holders.create(m_object.view.data, total);
    _Handle = *handle;
    return true;
  } catch (...) {
    // No memory for the name: nothing created, nothing announced.
    _Handle = 0;
    return false;
  }
}

void TCGestMsg::_PPostLink(std::int32_t handle) noexcept {
  if (VGMsgTask == nullptr) return;
  VGMsgTask->PListTask();
  VGMsgTask->_PSetTaskName(_Name);
  try {
    // The thread that owns the application's messages: the queue's. A
    // receiver set up before its queue was opened opens it here, on its own
    // thread, so that the item notices have somewhere to go.
    platform::ThreadId own = platform::applicationThreadId();
    if (own == 0 && platform::openApplicationQueue()) own = platform::applicationThreadId();
    if (own == 0) return;
    const std::uint32_t wParam = announcementWParam(handle, _Kind);
    const TaskNameList* names = VGMsgTask->_FGetTaskNameList();
    if (names == nullptr) return;
    const std::size_t count = std::min(names->size(), VGMsgTask->_ThreadIdTab.size());
    for (std::size_t i = 0; i < count; ++i) {
      // A thread id 0 or a thread without a queue fails at once; ignored.
      (void)platform::postThreadMessage(VGMsgTask->_ThreadIdTab[i], kMsgLinkAnnouncement, wParam, own);
    }
  } catch (...) {
    // The announcement stops where a post could not be made.
  }
}

void TCGestMsg::PAppMessage(platform::ThreadMessage& Msg, bool& Handled) noexcept {
  if (_Role != kRoleEmitter) {
    // Once: the box's own modal loop may call the hook again while it is open.
    if (m_wrongHandlerShown) return;
    m_wrongHandlerShown = true;
    show(kMsgWrongHandler);
    return;
  }
  // Only the answer to this manager's own question is handled: another
  // manager of the program, later in the handler chain, may have asked.
  if (Msg.message == kMsgTakeAnswer) {
    if (onTakeAnswer(Msg)) Handled = true;
    return;
  }
  giveUpAsking(false);
  checkCut();
  if (Msg.message != kMsgLinkAnnouncement || (Msg.wParam & 0xFFFFu) != _Kind || linkedNow(_Linked)) return;
  // The receiver whose object was cut under this emitter announces the same
  // cut object: not linked again (one drop, one box); another receiver is.
  if (m_droppedReceiver != 0 && platform::dispatchedMessageSender() == m_droppedReceiver) return;
  // After a server call that found no answer in time, announcements are left
  // alone for a while, as those of another kind: a hung server costs one
  // bound per quiet period, not one per announcement.
  if (now() < m_askServerAgainAt) return;
  Handled = true;
  _Handle = static_cast<std::int32_t>(Msg.wParam >> 16);
  _DestThreadId = Msg.lParam;
  link(platform::dispatchedMessageSender());
}

void TCGestMsg::link(pid_t announcer) noexcept {
  // Only the buffer of the program that announced it: the handle is looked up
  // on this program's own bus, and its registrant there (as the bus vouches
  // for it) must be the process that sent the announcement (as the kernel
  // vouches for it). An announcement from a program of another bus, or naming
  // a handle the server has since given to another program, links nothing;
  // the next announcement may. Without an answer of the right type from the
  // server there is nothing to map either, and after a call that found no
  // answer in time announcements wait for the quiet period.
  std::optional<std::int32_t> registrant;
  if (announcer > 0) registrant = askHub<std::int32_t>(kChannelProcess, {AutomationValue{_Handle}});
  std::optional<std::string> name;
  if (registrant && *registrant == announcer) name = askHub<std::string>(kChannelName, {AutomationValue{_Handle}});
  std::optional<std::int32_t> size;
  if (name) size = askHub<std::int32_t>(kChannelSize, {AutomationValue{_Handle}});
  if (!size) {
    if (m_serverTimedOut) m_askServerAgainAt = now() + kServerQuietPeriod;
    return;
  }

  platform::NamedMappings& mappings = platform::namedMappings();
  platform::MappingHandle mapping = 0;
  platform::MappingView view;
  if (*size > 0) {
    // Opens the receiver's mapping, or makes a new zero-filled one when it has
    // gone; the view is exactly the size answered, or none when the mapping is
    // smaller.
    try {
      const platform::Result<platform::MappingHandle> opened =
          mappings.createFileMapping(*name, static_cast<std::uint32_t>(*size));
      if (opened) {
        mapping = *opened;
        const platform::Result<platform::MappingView> mapped =
            mappings.mapViewOfFile(mapping, static_cast<std::uint32_t>(*size));
        if (mapped) view = *mapped;
      }
    } catch (...) {
      view = {};
    }
  }
  if (!view) {
    if (mapping != 0) static_cast<void>(mappings.closeHandle(mapping));
    show(kMsgLinkFail);
    return;
  }
  keepMapping(mapping, view);
  m_linkLossShown = false;
  // Outcomes not consulted: a header refused here leaves a link with no items.
  _Buffer.FSubscribe(view.data, view.size);
  _Buffer.FAddSubscriber();
  m_holders.open(*name, *size);
  m_receiverPid = announcer;
  m_keptWord.clear();
  m_keptBytes.clear();
  if (m_untakenSink != nullptr) {
    try {
      m_keptWord.assign(_Buffer.BuffNumber, 0);
      m_keptBytes.assign(static_cast<std::size_t>(_Buffer.BuffNumber) * _ItemSize, std::byte{0});
    } catch (...) {
      // No memory for the copies: items are sent without them.
      m_keptWord.clear();
      m_keptBytes.clear();
    }
  }
  setLinked(_Linked, true);
}

std::size_t TCGestMsg::reclaimAbandonedSlots() noexcept { return m_holders.reclaim(_Buffer); }

bool TCGestMsg::viewLost() noexcept {
  if (!m_view || !platform::viewDamaged(m_view.data)) return false;
  // The mapping was shrunk under the view by another program: the link is
  // dropped, so that reports go to the log file.
  dropLink();
  return true;
}

bool TCGestMsg::layoutGone() noexcept {
  const buffer::TGlobalMem* const mem = _Buffer._PtGlobalMem;
  if (!m_view || mem == nullptr || _Buffer.BuffNumber == 0) return false;  // never subscribed: no items anyway
  // A view too small for the header (a link whose header was refused keeps
  // the counts of the link before it): nothing past its end is read.
  if (m_view.size < buffer::kHeaderSize) return true;
  // Relaxed loads of fields a peer may rewrite at any time: only compared.
  const auto u8 = [](const std::uint8_t& field) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(field)).load(std::memory_order_relaxed);
  };
  const auto u16 = [](const std::uint16_t& field) {
    return std::atomic_ref<std::uint16_t>(const_cast<std::uint16_t&>(field)).load(std::memory_order_relaxed);
  };
  if (u8(mem->InitMark) != buffer::kInitMark || u16(mem->ItemNumber) != _Buffer.BuffNumber ||
      u16(mem->ItemSize) != _Buffer.BuffSize) {
    return true;
  }
  // An object cut short keeps its first bytes; the slots past the cut read 0.
  for (std::size_t i = 0; i < _Buffer.BuffNumber && i < buffer::kSlotCount; ++i) {
    const auto& item = const_cast<buffer::TBuffSlot&>(mem->Slots[i]).Item;
    if (std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(item)).load(std::memory_order_relaxed) == 0) {
      return true;
    }
  }
  return false;
}

void TCGestMsg::checkCut() noexcept {
  // Only while copies are kept, and not in the middle of another thread's
  // get and post: its own calls find the cut.
  if (!linkedNow(_Linked) || m_keptWord.empty() || m_turnHolder.load(std::memory_order_relaxed) != std::thread::id{} ||
      !takeEmitterTurn()) {
    return;
  }
  if (!_ItemHeld && !viewLost()) {
    if (layoutGone()) {
      dropLink();
    } else {
      forgetTakenCopies(_Buffer, m_keptWord);
    }
  }
  if (!_ItemHeld) endEmitterTurn();
}

void TCGestMsg::dropLink() noexcept {
  setLinked(_Linked, false);
  _ItemHeld = false;
  m_droppedReceiver = m_receiverPid;
  askAboutKept();
  // Said once per lost link, not once per record that follows.
  if (m_linkLossShown) return;
  m_linkLossShown = true;
  show(kMsgLinkFail);
}

// A thread waiting for the turn, on its own stack.
struct TCGestMsg::TurnWaiter {
  TurnWaiter* next = nullptr;
};

bool TCGestMsg::takeEmitterTurn() noexcept {
  const std::thread::id self = std::this_thread::get_id();
  if (m_turnHolder.load(std::memory_order_relaxed) == self) return true;  // already this thread's
  const auto deadline = std::chrono::steady_clock::now() + kEmitterTurnWait;
  std::unique_lock lock(m_turnLock);
  if (m_turnHolder.load(std::memory_order_relaxed) == std::thread::id{} && m_turnQueue == nullptr) {
    m_turnHolder.store(self, std::memory_order_relaxed);
    return true;
  }
  // In line behind the threads already waiting: a thread that keeps giving
  // the turn up and taking it again cannot pass them.
  TurnWaiter waiter;
  TurnWaiter** last = &m_turnQueue;
  while (*last != nullptr) last = &(*last)->next;
  *last = &waiter;
  const bool mine = m_turnFree.wait_until(lock, deadline, [&] {
    return m_turnQueue == &waiter && m_turnHolder.load(std::memory_order_relaxed) == std::thread::id{};
  });
  TurnWaiter** at = &m_turnQueue;
  while (*at != &waiter) at = &(*at)->next;
  *at = waiter.next;
  if (mine) {
    m_turnHolder.store(self, std::memory_order_relaxed);
  } else if (at == &m_turnQueue) {
    // Given up at the head of the line: the next one may be free to go.
    m_turnFree.notify_all();
  }
  return mine;
}

void TCGestMsg::endEmitterTurn() noexcept {
  if (m_turnHolder.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  {
    const std::lock_guard lock(m_turnLock);
    m_turnHolder.store(std::thread::id{}, std::memory_order_relaxed);
    if (m_turnQueue == nullptr) return;
  }
  m_turnFree.notify_all();
}

void* TCGestMsg::FGetItem() noexcept {
  if (!linkedNow(_Linked)) {
    show(kMsgNotLinked);
    return _Scratch;
  }
  // The emitter's state (the held item) belongs to one thread from here until
  // its FPostItem: another thread waits its turn, at most kEmitterTurnWait,
  // and gets no item when the wait runs out.
  if (!takeEmitterTurn()) return nullptr;
  if (_ItemHeld) return _Item;
  void* item = nullptr;
  // Items smaller than ours would be overrun by a caller that fills _ItemSize
  // bytes: such a buffer has no item for this manager.
  if (_Buffer.BuffSize >= _ItemSize) {
    _SlotId = _Buffer.FReserveItem(item);
    // Full: perhaps of slots whose emitters were killed before sending them.
    if (item == nullptr && reclaimAbandonedSlots() != 0) _SlotId = _Buffer.FReserveItem(item);
    if (item != nullptr) m_holders.hold(_SlotId);
  }
  // No item: a buffer cut short or laid out again under the view is not
  // full, it is gone; the link is dropped (said once) and the record goes to
  // the log file, with no box per record.
  // With copies kept, a reservation is trusted only in a buffer still laid
  // out: a slot cut to zeros is not one the receiver freed.
  if (viewLost() || ((item == nullptr || !m_keptWord.empty()) && layoutGone())) {
    if (item != nullptr) _Buffer.FKillItem(_SlotId);
    if (linkedNow(_Linked)) dropLink();
    endEmitterTurn();
    return nullptr;
  }
  // Free to reserve: the receiver took and freed this emitter's last send of
  // the slot, if any. Its copy goes.
  if (item != nullptr && _SlotId < m_keptWord.size()) m_keptWord[_SlotId] = 0;
  if (!m_keptWord.empty()) forgetTakenCopies(_Buffer, m_keptWord);
  if (item == nullptr) {
    endEmitterTurn();
    show(kMsgBufferFull);
    return nullptr;
  }
  _ItemHeld = true;
  _Item = item;
  return item;
}

bool TCGestMsg::FPostItem() noexcept {
  if (!linkedNow(_Linked)) {
    endEmitterTurn();
    show(kMsgNotLinked);
    return false;
  }
  if (!takeEmitterTurn()) {
    // Another thread holds the emitter: this one holds no item.
    show(kMsgSendRefused);
    return false;
  }
  const bool posted = postHeldItem();
  endEmitterTurn();
  return posted;
}

bool TCGestMsg::postHeldItem() noexcept {
  // The copy is taken before the check below: a copy made while the view
  // was still whole is the item the caller wrote.
  const bool keep = _ItemHeld && _SlotId < m_keptWord.size() && _Item != nullptr;
  if (keep) {
    std::memcpy(m_keptBytes.data() + static_cast<std::size_t>(_SlotId) * _ItemSize, _Item, _ItemSize);
  }
  // What was written into a view that was lost meanwhile reaches nobody.
  if (viewLost()) return false;
  // No holder is left on a slot that is sent (or given up): a free or sent
  // slot never names a holder.
  if (_ItemHeld) m_holders.release(_SlotId);
  // Only the held item is sent: the slot of an earlier reservation may have
  // been freed by the receiver and reserved by another emitter since.
  if (_ItemHeld && _Buffer.FSendItem(_SlotId)->Code == errors::kCodeSuccess) {
    _ItemHeld = false;
    // Kept from the send on: a cut from here may take the item with it.
    if (keep) m_keptWord[_SlotId] = _Buffer.claimWord(_SlotId);
    bool told = false;
    try {
      told = platform::postThreadMessage(_DestThreadId, kMsgItemNotice, _SlotId, _Kind).ok();
    } catch (...) {
      told = false;
    }
    // A view damaged by now may have lost the item before the receiver
    // copied it. Kept, the receiver is asked (the drop did that): true.
    // Without a copy, false, so that the record goes to the log file too.
    if (told) return !viewLost() || keep;
    // The receiver will never learn of this item (its queue is gone, or stayed
    // full past the post's bound): take it back and free the slot rather than
    // leave it sent for ever, and say that nothing was delivered. A receiver
    // that took it first (at its shutdown) has it: delivered. Or the object
    // was cut and took the item with it: the link drops, the kept copy is
    // asked about (true), and without a copy the record is not delivered
    // (false: it goes to the log file, at the risk of a second copy should
    // the receiver have taken it just before the cut).
    if (!_Buffer.takeSent(_SlotId)) {
      if (viewLost()) return keep;
      if (layoutGone()) {
        dropLink();
        return keep;
      }
      return true;
    }
    if (keep) m_keptWord[_SlotId] = 0;
    _Buffer.FKillItem(_SlotId);
    return false;
  }
  show(kMsgSendRefused);
  _ItemHeld = false;
  return false;
}

// Exactly once across a cut: the receiver's take of an item is a
// compare-and-swap of its Sent flag, which a cut object can no longer make
// (its words read 0), and the receiver handles one sender's messages in the
// order sent. So once the link drops, asking the receiver about each kept
// item after the last notice gives a final answer: taken (in its log) or
// not (never will be, so into the sink).
void TCGestMsg::askAboutKept() noexcept {
  try {
    const std::lock_guard lock(m_askLock);
    for (std::size_t slot = 0; slot < m_keptWord.size(); ++slot) {
      if (m_keptWord[slot] == 0) continue;
      const auto begin = m_keptBytes.begin() + static_cast<std::ptrdiff_t>(slot * _ItemSize);
      m_asking.push_back({takeQueryWParam(static_cast<std::uint16_t>(slot), m_keptWord[slot]), _DestThreadId,
                          m_receiverPid, std::vector<std::byte>(begin, begin + _ItemSize)});
      m_keptWord[slot] = 0;
    }
  } catch (...) {
    // No memory for a question: the items left are given below, unasked.
    for (std::size_t slot = 0; slot < m_keptWord.size(); ++slot) {
      if (m_keptWord[slot] == 0) continue;
      m_keptWord[slot] = 0;
      giveUntaken({m_keptBytes.data() + slot * _ItemSize, _ItemSize});
    }
  }
  askNext();
}

// One question out at a time: the answers never fill this program's queue,
// however many items are kept.
void TCGestMsg::askNext() noexcept {
  for (;;) {
    std::vector<std::byte> unasked;
    {
      const std::lock_guard lock(m_askLock);
      if (m_questionOut || m_asking.empty()) return;
      Asked& next = m_asking.front();
      bool asked = false;
      try {
        const platform::ThreadId own = platform::applicationThreadId();
        asked = own != 0 && platform::postThreadMessage(next.thread, kMsgTakeQuery, next.wParam, own).ok();
      } catch (...) {
        asked = false;
      }
      if (asked) {
        m_questionOut = true;
        m_answerDue = now() + kTakeAnswerWait;
        return;
      }
      // Nobody to ask (the receiver's queue is gone): not known taken.
      unasked = std::move(next.bytes);
      m_asking.pop_front();
    }
    giveUntaken(unasked);
  }
}

bool TCGestMsg::onTakeAnswer(const platform::ThreadMessage& Msg) noexcept {
  std::vector<std::byte> untaken;
  bool taken = false;
  {
    const std::lock_guard lock(m_askLock);
    // Only the answer to the question out, from the process asked.
    if (!m_questionOut || m_asking.empty() || Msg.wParam != m_asking.front().wParam ||
        platform::dispatchedMessageSender() != m_asking.front().pid) {
      return false;
    }
    taken = Msg.lParam == 1;
    untaken = std::move(m_asking.front().bytes);
    m_asking.pop_front();
    m_questionOut = false;
  }
  if (!taken) giveUntaken(untaken);
  askNext();
  return true;
}

void TCGestMsg::giveUpAsking(bool all) noexcept {
  std::deque<Asked> left;
  {
    const std::lock_guard lock(m_askLock);
    if (m_asking.empty() || (!all && (!m_questionOut || now() < m_answerDue))) return;
    // The receiver does not answer: none of the others would be either.
    left.swap(m_asking);
    m_questionOut = false;
  }
  for (const Asked& item : left) giveUntaken(item.bytes);
}

void TCGestMsg::giveUntaken(std::span<const std::byte> item) noexcept {
  if (m_untakenSink != nullptr && item.size() >= _ItemSize) m_untakenSink(item.first(_ItemSize));
}

void TCGestMsg::settleUntaken() noexcept {
  if (_Role != kRoleEmitter) return;
  // A cut found now is said by nobody: the program is ending, and a box
  // could hold its end up. A link still whole keeps its box for later.
  const bool shown = m_linkLossShown;
  m_linkLossShown = true;
  checkCut();
  if (linkedNow(_Linked)) m_linkLossShown = shown;
  // Waiting for the answers would mean taking every message of the
  // application's queue, the host's included, to find them: a second copy
  // of a record is better than a lost record or a lost message.
  giveUpAsking(true);
}

std::size_t TCGestMsg::untakenPending() const noexcept {
  const std::lock_guard lock(m_askLock);
  return m_asking.size();
}

}  // namespace tavelo::messaging
