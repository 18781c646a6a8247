#pragma once
// TCGestMsg: the message manager. It links two programs through one shared
// item buffer (TOBuffer) in a named mapping, in one of two roles:
//
// - a receiver (role 1) creates the mapping, registers it with the mapping
//   server (VGChannelHub), lays the buffer out in it and announces it, all in
//   PInitMsg: link announcement 1124 to one thread of every process of
//   VGMsgTask's list;
// - an emitter (role 0) installs PAppMessage as the application's message
//   handler; on an announcement of its own kind it asks the server for the
//   mapping's name and size, maps it, subscribes to the buffer and remembers
//   the receiver's thread. Then FGetItem, fill, FPostItem, which posts the
//   item notice 1134 to the receiver.
//
// The link protocol (thread messages, no window):
//   1124 announcement  wParam = (handle << 16) | kind   lParam = receiver's thread
//   1134 item notice   wParam = slot number             lParam = emitter's kind
// Only the low 16 bits of the server's handle travel. With handle 3 and kind 2
// from thread 4242: {1124, 0x00030002, 4242}; a handle of 65541 travels as 5.
// The mapping is named _Name followed by the component's Name, cut to 255
// characters, and is NbItem * FItemSize() + 8819 bytes long.
//
// Past the buffer, in the same object, a receiver lays out the library's
// tail, where each emitter records which slot it holds between FGetItem and
// FPostItem, so that the slot of an emitter killed in between comes back
// (slot_holders.h). The mapping server is told the buffer's size only.
//
//   TCGestMsg rx(nullptr);  rx.Name = "VGSrv";
//   rx.PInitMsg(0, 0, RouteFile, 1, 3, "ERR");   // mapping "ERRVGSrv", registered with its
//                                                // buffer's 14819 bytes (the object: 46136,
//                                                // with the tail), announced:
//                                                // {1124, handle << 16, own thread}
//   TCGestMsg tx(nullptr);
//   tx.PInitMsg(0, 0, RouteFile, 0, 100, "U_ERROR");
//   setApplicationMessageHandler([&](ThreadMessage& m, bool& h) { tx.PAppMessage(m, h); });
//   // ... the announcement arrives: tx._Linked == true
//   void* item = tx.FGetItem();                  // slot 0 of rx's buffer, 2000 bytes
//   tx.FPostItem();                              // true; {1134, 0, 0} to rx's thread
//
// Messages shown (plain boxes, Windows-1252):
//   "Mauvais handler cet objet est recepteur !"  PAppMessage of a non-emitter (once)
//   " Link Fail !!! "                            an accepted announcement whose mapping
//                                                cannot be mapped; stays unlinked
//   "Emetteur non link\xE9 !"                    FGetItem (gives _Scratch) or FPostItem
//                                                (gives false) while not linked
//   " plus de place dans le buffer !!! "         FGetItem finds no item: nullptr
//   " Buffer trop grand (plus de 65535 octets) : rien n'est annonc\xE9 !!! "
//                                                PInitMsg of a receiver whose buffer would
//                                                pass 65535 bytes: nothing made or announced
//   "PB _Buffer.FSendItem ! SOFT PAS TERMINE ! " FPostItem's send refused, or no item
//                                                held: false, hold dropped
//
// Trust and bounds. Messages come only from programs of the same user (the
// queues check the kernel's credentials), but their values are not trusted:
// - Without a mapping server (VGChannelHub empty, a call failing, or an answer
//   of the wrong type) a receiver announces nothing (_Handle 0) and an
//   emitter makes no link; nothing is shown and nothing is thrown. The D-Bus
//   name of the server's refusal, if it refused, is kept (serverRefusal()).
// - An unlinked emitter whose server call found no answer within the bound
//   (a hung or stopped server) leaves the announcements of its kind unhandled,
//   as those of another kind, for kServerQuietPeriod: it spends at most one
//   bound per period in its hook, however often a receiver announces. A receiver
//   whose mapping cannot be made (a name the shared-memory rule refuses, as
//   most names of 255 characters are) registers nothing and announces nothing.
// - An emitter maps exactly the size the server answers (a size of 0 or less,
//   or larger than the mapping, cannot be mapped: " Link Fail !!! ") and
//   subscribes knowing that size, so no header can make it reach outside its
//   view. A header it refuses (a vanished mapping re-created zero-filled, a
//   size below the header's own) leaves it linked with no items to give.
// - A non-nil item from FGetItem always has at least _ItemSize bytes: the
//   scratch block, or an item of a buffer whose item size in this process's
//   view is no smaller than _ItemSize (a buffer of smaller items gives none).
// - FPostItem without a held item sends nothing: the slot of the last
//   reservation may by now be another emitter's. An item whose notice cannot
//   be posted is taken back and freed again and FPostItem answers false: no
//   slot stays sent for a receiver that will never hear of it. The take-back
//   is a compare-and-swap of Sent, as the receiver's take: when the receiver
//   took the item first, FPostItem answers true.
// - An emitter whose mapping another program shrinks under its view does not
//   die of SIGBUS (named_mapping.h): FGetItem answers nullptr and FPostItem
//   false, and the link is dropped with one " Link Fail !!! " box, so that
//   this record and the following ones go to the log file without a box
//   each. An object cut short within its first page (no SIGBUS: the slots
//   read 0) is found the same way when FGetItem finds no item: the header's
//   mark, counts and slot items are no longer those subscribed to.
// - Items sent but not yet taken when the object is cut are lost with it.
//   A manager given an untaken sink (setUntakenSink; the error messenger
//   writes to the log file) keeps a copy of each item it sends, one per
//   slot, until it reserves that slot again (the receiver took and freed
//   it) or sees the slot's word say that the receiver took it (its mark, or
//   a later generation), whichever comes first: it looks on each FGetItem
//   and, while the link is whole, from the hook. When the link drops it asks the receiver, one item at a time,
//   whether it took each one still kept: {1135, slot | generation << 16, own
//   thread}; the receiver answers {1136, the same wParam, 1 taken or 0 not}
//   to that thread, and only items answered 0 go to the sink. The answer
//   comes after every notice sent before the question (one sender's messages
//   arrive in order), and nothing is taken from a cut object, so it is
//   final: each item is in exactly one place. Without an answer (no queue of
//   the receiver's, none within kTakeAnswerWait, the manager destroyed
//   first, or settleUntaken called, as stopLibrary does for the error
//   messenger) the item goes to the sink, at the risk of a second copy.
//   With copies kept, the hook also looks for a cut (the error server
//   announces every few seconds), so that a program that posts nothing more
//   still asks; and a dropped link's receiver is not linked again. A post
//   whose view is found damaged right after its notice is kept and asked
//   about the same way (true); without a sink it answers false, and the
//   record goes to the log file too, at the risk of a second copy.
// - Threads. An emitter may be used from several threads: from a thread's
//   FGetItem that gives an item until its FPostItem, the emitter (its held
//   item) is that thread's; another thread's FGetItem or FPostItem waits for
//   it (in turn with the others waiting, first come, first served) at most
//   kEmitterTurnWait, then gets nullptr or false (a box for the
//   post, none for the item), so an error record goes to the log file. A
//   post that answers true was sent from the item its own thread filled.
//   The link itself is made by the hook, on the thread that runs it.
// - The wrong-handler warning is shown once per manager, and a call made
//   while that box is open (its own modal loop) returns at once.
// Nothing here throws.
//
// The library never destroys a manager; a destroyed one releases its scratch
// block, its views and its mapping handles (the hook must be uninstalled first).

// First: below C++20 it stops the compilation with an #error naming C++20.
#include <tavelo/tavelo_export.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include <tavelo/messaging/channel_errors.h>
#include <tavelo/messaging/slot_holders.h>
#include <tavelo/platform/automation.h>
#include <tavelo/platform/named_mapping.h>
#include <tavelo/platform/thread_messages.h>

TAVELO_API_BEGIN
namespace tavelo::messaging {

inline constexpr std::uint32_t kWmUser = 1024;
inline constexpr std::uint32_t kMsgLinkAnnouncement = kWmUser + 100;  // 1124
inline constexpr std::uint32_t kMsgItemNotice = kWmUser + 110;        // 1134
static_assert(kMsgLinkAnnouncement == 1124 && kMsgItemNotice == 1134, "the protocol's numbers");
// After a cut: an emitter's question whether an item was taken, and the
// receiver's answer (see the header's comment). Peers that know only the
// two messages above never receive them.
inline constexpr std::uint32_t kMsgTakeQuery = kWmUser + 111;   // 1135
inline constexpr std::uint32_t kMsgTakeAnswer = kWmUser + 112;  // 1136
// The question's and answer's wParam: the slot in the low 16 bits, the
// generation of the send (the slot word's high 16 bits) above.
//   takeQueryWParam(3, 0x00070103) == 0x00070003
constexpr std::uint32_t takeQueryWParam(std::uint16_t slot, std::uint32_t sentWord) noexcept {
  return (sentWord & 0xFFFF'0000u) | slot;
}

inline constexpr std::uint8_t kRoleEmitter = 0;
inline constexpr std::uint8_t kRoleReceiver = 1;
inline constexpr std::size_t kMappingNameLength = 255;  // the mapping name is cut here
inline constexpr std::size_t kMsgNameLength = 255;      // _Name's capacity

// The server's methods.
inline constexpr std::string_view kOpenChannel = "OpenChannel";
inline constexpr std::string_view kChannelName = "ChannelName";
inline constexpr std::string_view kChannelSize = "ChannelSize";
inline constexpr std::string_view kChannelProcess = "ChannelProcess";

// The texts of the boxes, exactly.
inline constexpr std::string_view kMsgWrongHandler = "Mauvais handler cet objet est recepteur !";
inline constexpr std::string_view kMsgLinkFail = " Link Fail !!! ";
inline constexpr std::string_view kMsgNotLinked = "Emetteur non link\xE9 !";
inline constexpr std::string_view kMsgBufferFull = " plus de place dans le buffer !!! ";
// PInitMsg of a receiver whose NbItem * item size + 8819 passes 65535 bytes:
// nothing is created, registered or announced.
inline constexpr std::string_view kMsgBufferTooLarge =
    " Buffer trop grand (plus de 65535 octets) : rien n'est annonc\xE9 !!! ";
inline constexpr std::string_view kMsgSendRefused = "PB _Buffer.FSendItem ! SOFT PAS TERMINE ! ";

// How long an emitter's FGetItem or FPostItem waits while another thread holds
// the emitter (between its FGetItem and its FPostItem).
inline constexpr std::chrono::seconds kEmitterTurnWait{1};

// How long an emitter waits for the receiver's answer about an item kept
// after a cut before it gives the item to its untaken sink.
inline constexpr std::chrono::seconds kTakeAnswerWait{5};

// How long an unlinked emitter leaves announcements alone after a server call
// that found no answer in time.
inline constexpr std::chrono::seconds kServerQuietPeriod{10};

// The link announcement's wParam: the low 16 bits of `handle` above the kind.
//   announcementWParam(3, 2) == 0x00030002;  announcementWParam(65541, 2) == 0x00050002
constexpr std::uint32_t announcementWParam(std::int32_t handle, std::uint8_t kind) noexcept {
  return (static_cast<std::uint32_t>(handle) << 16) | kind;
}

// The component part of a manager: the owner given at creation (kept, never
// freed by the component) and the component's name (Windows-1252).
class Component {
 public:
  explicit Component(Component* AOwner) noexcept : Owner(AOwner) {}
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Component* Owner;
  std::string Name;
};

class TCGestMsg : public Component {
 public:
  // Create: the component's construction; not initialized, nothing held,
  // every other field zero.
  explicit TCGestMsg(Component* AOwner) noexcept;
  ~TCGestMsg() override;

  // The item size in bytes (2000 here) and the message kind (0 here), taken
  // by PInitMsg; descendants override them. The manager's only virtual
  // operations besides the destructor, in this order.
  virtual std::uint16_t FItemSize();
  virtual std::uint8_t FMsgKind();

  // Set-up, effective once. Takes the role, count, FItemSize, FMsgKind and the
  // name AName (cut to 255 characters; the component's own is Name), allocates the _ItemSize-byte scratch block,
  // then by role: 1 sets _Buffer up shared (ErrActive, ErrTrace and Err2File
  // are its record's switches), calls _FCreateChannel and, when that succeeds,
  // _PPostLink(_Handle); 0 sets _Buffer up as a subscriber (no memory until
  // the link); any other role does nothing more.
  void PInitMsg(std::uint8_t ErrActive, std::uint8_t ErrTrace, std::uint8_t Err2File, std::uint8_t Role,
                std::uint16_t NbItem, std::string_view AName) noexcept;

  // The emitter's hook, to be installed as the application's message handler.
  // Takes an announcement (1124) whose low 16 bits of wParam equal _Kind while
  // not linked: Handled := true, _Handle := wParam >> 16, _DestThreadId :=
  // lParam, then the link (see the header's comment) when the server's
  // ChannelProcess of the handle is the announcement's sender
  // (platform::dispatchedMessageSender). A take answer (1136) is handled
  // only when it answers this manager's own question, from the process
  // asked. Anything else leaves Handled as it came. A manager whose role is
  // not 0 warns once instead.
  void PAppMessage(platform::ThreadMessage& Msg, bool& Handled) noexcept;

  // The receiver's mapping: creates "_Name + Name" (cut to 255) exclusively,
  // of the buffer's total size plus the library's tail (slot_holders.h),
  // locked while this manager lives, registers the buffer's total size
  // (_Handle := OpenChannel), lays the buffer and the tail out in it. False,
  // with _Handle 0 and createError() saying why, when the object cannot be
  // created (EEXIST: the name exists; EFBIG: past the file-size limit), or
  // the server does not answer a handle.
  bool _FCreateChannel() noexcept;
  // Announces: refreshes VGMsgTask, sets its task name to _Name, then posts
  // {1124, announcementWParam(handle, _Kind), own thread} to the thread of
  // every listed process. The own thread is the application queue's (opened
  // here when it is not yet); without one, or without a list, nothing is posted.
  void _PPostLink(std::int32_t handle) noexcept;

  // An item to fill with at most _ItemSize bytes: the held one while one is
  // held, else a newly reserved one (when none is free, the slots of emitters
  // that ended while holding one are given back first); nullptr when none
  // (box), or without a box when the view was lost. Not linked: the scratch
  // block (box).
  void* FGetItem() noexcept;
  // Sends the held item and posts {1134, _SlotId, _Kind} to _DestThreadId.
  // False (box) when not linked, when no item is held, or when the send is
  // refused (the hold is then dropped). False, without a box, when the notice
  // cannot be posted: the item is taken back (takeSent) and its slot freed
  // again, as nobody will take it; true when the receiver took it first,
  // unless the object was found cut meanwhile (the link drops): then true
  // only with a kept copy (setUntakenSink), which is asked about.
  // False, without a box, when the view was lost (an object shrunk under it).
  bool FPostItem() noexcept;

  // The D-Bus error name of the mapping server's refusal of the last call
  // made, e.g. "net.tavelo.Automation.Error.TableFull" after an OpenChannel
  // on a full table; empty when it answered, or failed otherwise.
  [[nodiscard]] const std::string& serverRefusal() const noexcept { return m_serverRefusal; }
  // How the last server call failed, as the automation support said it (the
  // bus daemon's message included); empty when it answered.
  [[nodiscard]] const std::string& serverFailure() const noexcept { return m_serverFailure; }
  // Whether the last server call found no answer within the bound.
  [[nodiscard]] bool serverTimedOut() const noexcept { return m_serverTimedOut; }
  // Until when announcements are left alone after a server call timed out
  // (the epoch when none did).
  [[nodiscard]] std::chrono::steady_clock::time_point serverQuietUntil() const noexcept { return m_askServerAgainAt; }
  // Why the receiver's object could not be created (an errno), 0 when it was.
  [[nodiscard]] int createError() const noexcept { return m_createError; }
  // The receiver's object: its whole view, its tail, its lock (slot_holders.h).
  [[nodiscard]] const BufferObject& bufferObject() const noexcept { return m_object; }
  // Frees the reserved slots of this manager's buffer whose emitter ended
  // before sending them (SlotHolders); their count. A receiver calls it now
  // and then; an emitter that finds no free item calls it itself.
  std::size_t reclaimAbandonedSlots() noexcept;

  // Where an emitter's items go that the receiver did not take before its
  // object was cut (see the header's comment): called with the item's
  // _ItemSize bytes, on the thread that finds it out. Without a sink (the
  // default) no copies are kept. Set before the link.
  using UntakenSink = void (*)(std::span<const std::byte> item) noexcept;
  void setUntakenSink(UntakenSink sink) noexcept { m_untakenSink = sink; }
  // How many kept items of dropped links still wait for the receiver's answer.
  [[nodiscard]] std::size_t untakenPending() const noexcept;
  // For the end of the program: a cut not found yet drops the link (no box
  // then), and every kept item still waiting for its answer goes to the sink
  // at once, at the risk of a second copy. The answers are not waited for:
  // they come only through the application's queue, and taking them alone
  // from it would take, and lose, the host's other messages.
  void settleUntaken() noexcept;

  std::uint16_t _NbItem = 0;
  std::uint8_t _Role = 0;
  bool _Linked = false;
  std::uint16_t _ItemSize = 0;
  std::uint8_t _Kind = 0;
  std::int32_t _Handle = 0;
  void* _View = nullptr;            // the receiver's view
  std::uint32_t _DestThreadId = 0;  // the emitter's receiver thread
  std::string _Name;                // at most 255 characters
  std::uint16_t _SlotId = 0;
  void* _Item = nullptr;
  void* _Scratch = nullptr;
  bool _Initialized = false;
  bool _ItemHeld = false;
  buffer::TOBuffer _Buffer;

 private:
  void show(std::string_view text) noexcept;
  void link(pid_t announcer) noexcept;
  template <typename T>
  std::optional<T> askHub(std::string_view method, std::initializer_list<platform::AutomationValue> args) noexcept;
  // True, with the link dropped, once the emitter's view was damaged (its
  // mapping shrunk under it, platform::viewDamaged).
  bool viewLost() noexcept;
  // True when the buffer subscribed to is no longer laid out in the view (its
  // object cut short, or laid out again with other counts).
  bool layoutGone() noexcept;
  // With copies kept, looks for a cut between posts (from the hook: the
  // error server's announcements come every few seconds), so that kept
  // items are asked about even when nothing more is posted.
  void checkCut() noexcept;
  // Unlinks and shows " Link Fail !!! ", once per link.
  void dropLink() noexcept;
  // Releases what was kept before and keeps these instead.
  void keepMapping(platform::MappingHandle mapping, platform::MappingView view) noexcept;
  // The emitter's turn: taken by FGetItem (kept while an item is held) and
  // FPostItem, given up when no item is held any more. False when another
  // thread kept it past kEmitterTurnWait.
  bool takeEmitterTurn() noexcept;
  void endEmitterTurn() noexcept;
  bool postHeldItem() noexcept;
  // After the link dropped: the kept items are asked about one at a time.
  void askAboutKept() noexcept;
  void askNext() noexcept;
  // True when Msg answers this manager's question out (then taken in).
  bool onTakeAnswer(const platform::ThreadMessage& Msg) noexcept;
  void giveUntaken(std::span<const std::byte> item) noexcept;
  // Items whose answer is overdue (or all, at the end) go to the sink.
  void giveUpAsking(bool all) noexcept;

  std::unique_ptr<std::byte[]> m_scratchBlock;
  // The turn is handed out first come, first served: a thread that gives it
  // up and asks again at once queues behind the threads already waiting.
  struct TurnWaiter;
  std::mutex m_turnLock;
  std::condition_variable m_turnFree;
  TurnWaiter* m_turnQueue = nullptr;  // the waiting threads, oldest first
  std::atomic<std::thread::id> m_turnHolder{};  // written under m_turnLock
  // What this manager mapped, released only when it is destroyed.
  platform::MappingHandle m_mapping = 0;
  platform::MappingView m_view;
  SlotHolders m_holders;
  // The receiver's object (its view is _View), created and locked here.
  BufferObject m_object;
  int m_createError = 0;
  bool m_wrongHandlerShown = false;
  bool m_linkLossShown = false;
  // What the last server call said when it failed.
  bool m_serverTimedOut = false;
  std::string m_serverRefusal;
  std::string m_serverFailure;
  std::chrono::steady_clock::time_point m_askServerAgainAt{};
  // The linked receiver's process, as the server vouched for it.
  pid_t m_receiverPid = 0;
  // The receiver of the last link dropped; its announcements are left alone.
  pid_t m_droppedReceiver = 0;
  // Per slot of the linked buffer, the slot word of this emitter's last send
  // still kept (0: none), and the copies, _ItemSize bytes per slot.
  UntakenSink m_untakenSink = nullptr;
  std::vector<std::uint32_t> m_keptWord;
  std::vector<std::byte> m_keptBytes;
  // Kept items of a dropped link waiting for their answer, the one asked
  // (when a question is out) first; whom they are asked of.
  struct Asked {
    std::uint32_t wParam;
    platform::ThreadId thread;
    pid_t pid;
    std::vector<std::byte> bytes;
  };
  mutable std::mutex m_askLock;  // the hook's thread and a reporting thread
  std::deque<Asked> m_asking;
  bool m_questionOut = false;
  std::chrono::steady_clock::time_point m_answerDue{};
};

}  // namespace tavelo::messaging
TAVELO_API_END
