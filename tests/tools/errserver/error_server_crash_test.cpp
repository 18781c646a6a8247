// The error server killed at each step of a take and of its start-up, with
// real shared-memory objects and real logs (the mapping server, queues and
// task list are the in-process fakes): a forked server dies at the chosen
// step, another writer shares its log meanwhile, perhaps a second server dies
// while taking over, and the next server's take-over leaves every record in
// the log exactly once and no object behind. Then what another user plants
// where a server will make its buffer: never used, never removed.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <tavelo/buffer/buffer.h>
#include "lib/errors/log_file.h"
#include "lib/messaging/slot_holders_internal.h"
#include "platform/named_mapping_internal.h"
#include "tests/lib/messaging/in_process_link.h"
#include "tests/support/child_process.h"
#include "tests/tools/errserver/burst_queue.h"
#include "tools/errserver/error_server.h"

namespace tavelo::errserver {
namespace {

using namespace std::chrono_literals;
using Record = std::array<std::uint8_t, errors::kErrorRecordSize>;

constexpr std::uint16_t kItems = 8;
// The servers here name their buffers with a prefix of this test process's
// own: a server of the user running meanwhile (another test's, another run of
// this one, a real one) never takes over the buffers these leave, and these
// never take over its. Set before any child is forked.
const std::string kPrefix = "ErrCrash" + std::to_string(::getpid()) + "T";
constexpr const char* kLog = "shared.LOG";

// The records a server is sent: four identical, then two others.
errors::TError record(std::uint8_t n) {
  errors::TError rec{};
  rec.Path.assign("\\FInit");
  rec.Code = n;
  return rec;
}
std::vector<errors::TError> sentRecords() { return {record(7), record(7), record(7), record(7), record(1), record(2)}; }

Record bytesOf(const errors::TError& rec) {
  Record bytes{};
  std::memcpy(bytes.data(), &rec, bytes.size());
  return bytes;
}

std::vector<Record> logRecords(const char* path) {
  std::vector<Record> records;
  const auto bytes = errors::testing::readFileBytes(path).value_or(errors::testing::Bytes{});
  for (std::size_t at = 0; at + errors::kErrorRecordSize <= bytes.size(); at += errors::kErrorRecordSize) {
    Record one{};
    std::memcpy(one.data(), bytes.data() + at, one.size());
    records.push_back(one);
  }
  return records;
}

constexpr const char* kEmitterLog = "emitter.LOG";

// What happens to the item in hand once the server has stopped: its emitter
// takes it back (its notice failed), writes it to its own log, and keeps the
// slot, or frees it and reserves it again at once; or a peer frees the slot
// (a free without a claim, as a bulk free makes).
enum class TakeBack { None, Held, FreedAndReservedAgain, FreedByAPeer };

// The test's own child dies here: at the `hits`-th time `step` is reached.
Step g_dieAt = Step::SlotFreed;
int g_hits = 0;
TakeBack g_takeBack = TakeBack::None;
buffer::TOBuffer* g_emitter = nullptr;
std::uint16_t g_inHandSlot = 0;
void dieAtStep(Step step) noexcept {
  if (step != g_dieAt || --g_hits != 0) return;
  if (g_takeBack == TakeBack::FreedByAPeer && g_emitter != nullptr) {
    buffer::TOBuffer peer;
    if (peer.FSubscribe(g_emitter->_PtGlobalMem, static_cast<std::size_t>(g_emitter->BuffTotal))->Code != 0 ||
        peer.FKillItem(g_inHandSlot)->Code != 0) {
      ::_exit(10);
    }
    ::raise(SIGKILL);
  }
  if (g_takeBack != TakeBack::None && g_emitter != nullptr && g_emitter->takeSent(g_inHandSlot)) {
    const std::span<std::byte> item = g_emitter->itemAt(g_inHandSlot);
    errors::TError rec;
    std::memcpy(&rec, item.data(), sizeof rec);
    if (errors::appendRecord(kEmitterLog, rec) != errors::AppendOutcome::Written) ::_exit(7);
    if (g_takeBack == TakeBack::FreedAndReservedAgain) {
      if (g_emitter->FKillItem(g_inHandSlot)->Code != 0) ::_exit(8);
      // Reserved until it is that slot again (the lower ones, freed by the
      // server, come first and stay held); a full buffer ends the loop.
      void* again = nullptr;
      buffer::UWord got = 0;
      do {
        got = g_emitter->FReserveItem(again);
      } while (again != nullptr && got != g_inHandSlot);
      if (again == nullptr) ::_exit(9);
    }
  }
  ::raise(SIGKILL);
}

// This user's objects in /dev/shm whose name holds kPrefix + "<pid>-".
std::vector<std::string> objectsOf(pid_t pid) {
  std::vector<std::string> found;
  const std::string mark = std::string(kBufferName) + std::string(kPrefix) + std::to_string(pid) + "-";
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    if (entry.path().filename().string().find(mark) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

struct Death {
  Step step;
  int hits;
};

struct CrashCase {
  const char* name;
  Death first;                  // the server the records are sent to
  std::optional<Death> second;  // the next server, dying while it takes over
  TakeBack takeBack = TakeBack::None;
  bool burst = false;  // the notices come as one burst, taken under one lock of the log
};

const CrashCase kCrashCases[] = {
    // A step of a take, at the fifth record (the fourth identical one).
    {"IntentNoted", {Step::IntentNoted, 4}, std::nullopt},
    {"ItemTaken", {Step::ItemTaken, 4}, std::nullopt},
    {"TakenNoted", {Step::TakenNoted, 4}, std::nullopt},
    {"PlaceNoted", {Step::PlaceNoted, 4}, std::nullopt},
    {"RoomMade", {Step::RoomMade, 4}, std::nullopt},
    {"RecordWritten", {Step::RecordWritten, 4}, std::nullopt},
    {"JournalCleared", {Step::JournalCleared, 4}, std::nullopt},
    {"SlotFreed", {Step::SlotFreed, 4}, std::nullopt},
    // Start-up: its buffer made, locked and registered; announced.
    {"BufferMade", {Step::BufferMade, 1}, std::nullopt},
    {"Announced", {Step::Announced, 1}, std::nullopt},
    // The next server dies too, while taking over the first one's buffer:
    // at the record in hand, at a later sent item, or after, at start-up.
    {"PlaceNotedThenRoomMade", {Step::PlaceNoted, 4}, Death{Step::RoomMade, 1}},
    {"RoomMadeThenRecordWritten", {Step::RoomMade, 4}, Death{Step::RecordWritten, 1}},
    {"TakenNotedThenIntentNoted", {Step::TakenNoted, 2}, Death{Step::IntentNoted, 2}},
    {"ItemTakenThenJournalCleared", {Step::ItemTaken, 1}, Death{Step::JournalCleared, 3}},
    {"RecordWrittenThenAbandonedTaken", {Step::RecordWritten, 3}, Death{Step::AbandonedTaken, 1}},
    {"IntentNotedThenBufferMade", {Step::IntentNoted, 6}, Death{Step::BufferMade, 1}},
    // The item in hand's emitter takes it back after the server stopped
    // between its intent and its take.
    {"IntentNotedItemTakenBackAndHeld", {Step::IntentNoted, 4}, std::nullopt, TakeBack::Held},
    {"IntentNotedItemTakenBackFreedAndReservedAgain",
     {Step::IntentNoted, 4},
     std::nullopt,
     TakeBack::FreedAndReservedAgain},
    // Taken, then its slot freed by a peer before the intent became Taken.
    {"ItemTakenSlotFreedByAPeer", {Step::ItemTaken, 4}, std::nullopt, TakeBack::FreedByAPeer},
    // All notices in one burst: the records before were written under the
    // same lock; or between two records of the burst.
    {"BurstPlaceNoted", {Step::PlaceNoted, 4}, std::nullopt, TakeBack::None, true},
    {"BurstRoomMade", {Step::RoomMade, 4}, std::nullopt, TakeBack::None, true},
    {"BurstRecordWritten", {Step::RecordWritten, 4}, std::nullopt, TakeBack::None, true},
    {"BurstSlotFreedBetweenRecords", {Step::SlotFreed, 2}, std::nullopt, TakeBack::None, true},
    {"BurstRoomMadeThenRoomMade", {Step::RoomMade, 4}, Death{Step::RoomMade, 1}, TakeBack::None, true},
};

class CrashWindow : public ::testing::TestWithParam<CrashCase> {
 protected:
  CrashWindow() { platform::setNamedMappings(nullptr); }  // the real objects
  ~CrashWindow() override { platform::setNamedMappings(&m_link.mappings); }

  messaging::testing::InProcessLink m_link;  // its temporary directory is the current one
};

// A server that gets the records, each sent then noticed, dying at `death`.
int serveAndDie(Death death, TakeBack takeBack, bool burst) {
  g_dieAt = death.step;
  g_hits = death.hits;
  g_takeBack = takeBack;
  exchangeStepHook(&dieAtStep);
  std::ostringstream out;
  std::ostringstream err;
  ErrorServer server(kLog, out, err, kPrefix);
  if (!server.start(kItems, componentName(::getpid(), kPrefix))) return 3;
  buffer::TOBuffer tx;
  if (tx.FSubscribe(server.receiver()._View, static_cast<std::size_t>(server.receiver()._Buffer.BuffTotal))->Code !=
      0) {
    return 4;
  }
  std::vector<std::uint16_t> slots;
  for (const errors::TError& rec : sentRecords()) {
    void* item = nullptr;
    const buffer::UWord slot = tx.FReserveItem(item);
    if (item == nullptr) return 5;
    std::memcpy(item, &rec, sizeof rec);
    if (tx.FSendItem(slot)->Code != 0) return 6;
    slots.push_back(slot);
  }
  g_emitter = &tx;
  if (death.step == Step::IntentNoted || death.step == Step::ItemTaken)
    g_inHandSlot = slots.at(static_cast<std::size_t>(death.hits - 1));
  if (burst) {
    BurstQueue queue;
    platform::setApplicationMessageHandler(
        [&server](platform::ThreadMessage& message, bool& handled) { server.onMessage(message, handled); });
    for (const std::uint16_t slot : slots) {
      if (!queue.post(platform::currentThreadId(),
                      platform::ThreadMessage{messaging::kMsgItemNotice, slot, messaging::kErrMsgKind})) {
        return 2;  // the burst is full: the test's own fault
      }
    }
    platform::dispatchPendingMessages();
    return 0;
  }
  for (const std::uint16_t slot : slots) {
    platform::ThreadMessage notice{messaging::kMsgItemNotice, slot, messaging::kErrMsgKind};
    bool handled = false;
    server.onMessage(notice, handled);
  }
  return 0;  // the step was not reached: the test fails on the exit status
}

// A server that starts after, takes over and starts, dying at `death`.
int takeOverAndDie(Death death) {
  g_dieAt = death.step;
  g_hits = death.hits;
  exchangeStepHook(&dieAtStep);
  std::ostringstream out;
  std::ostringstream err;
  ErrorServer server(kLog, out, err, kPrefix);
  server.takeAbandonedBuffers();
  server.start(kItems, componentName(::getpid(), kPrefix));
  return 0;
}

TEST_P(CrashWindow, EveryRecordIsInTheSharedLogExactlyOnceAndNoObjectIsLeft) {
  const CrashCase& c = GetParam();
  testing::ForkedChild first([&] { return serveAndDie(c.first, c.takeBack, c.burst); });
  const auto firstEnd = first.waitForExit(10s);
  ASSERT_TRUE(firstEnd && !firstEnd->exited && firstEnd->signal == SIGKILL)
      << (firstEnd ? firstEnd->text() : "still running");
  // A server of another world (another prefix) leaves the buffer alone.
  {
    std::ostringstream strangerOut;
    ErrorServer stranger("stranger.LOG", strangerOut, strangerOut, kPrefix + "Other");
    EXPECT_EQ(stranger.takeAbandonedBuffers(), 0U);
  }
  // Another server shares the log: it appends records of its own, some
  // identical to those in hand, while the killed one holds none of its locks.
  std::vector<errors::TError> expected = sentRecords();
  if (c.first.step == Step::BufferMade || c.first.step == Step::Announced) expected.clear();  // none was sent
  for (const int n : {7, 7, 3, 7, 4, 5, 6, 7, 8, 9}) {
    ASSERT_EQ(errors::appendRecord(kLog, record(static_cast<std::uint8_t>(n))), errors::AppendOutcome::Written);
    expected.push_back(record(static_cast<std::uint8_t>(n)));
  }
  std::optional<pid_t> secondPid;
  if (c.second) {
    testing::ForkedChild second([&] { return takeOverAndDie(*c.second); });
    const auto secondEnd = second.waitForExit(10s);
    ASSERT_TRUE(secondEnd && !secondEnd->exited && secondEnd->signal == SIGKILL)
        << (secondEnd ? secondEnd->text() : "still running");
    secondPid = second.pid();
  }

  std::ostringstream out;
  std::ostringstream err;
  ErrorServer next(kLog, out, err, kPrefix);
  next.takeAbandonedBuffers();

  std::vector<Record> want;
  for (const errors::TError& rec : expected) want.push_back(bytesOf(rec));
  std::vector<Record> got = logRecords(kLog);
  const std::vector<Record> takenBack = logRecords(kEmitterLog);
  const bool tookBack = c.takeBack == TakeBack::Held || c.takeBack == TakeBack::FreedAndReservedAgain;
  EXPECT_EQ(takenBack.size(), tookBack ? 1U : 0U) << "the emitter took its item back";
  got.insert(got.end(), takenBack.begin(), takenBack.end());
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "each record exactly once";
  EXPECT_EQ(objectsOf(first.pid()), std::vector<std::string>{});
  if (secondPid) {
    EXPECT_EQ(objectsOf(*secondPid), std::vector<std::string>{});
  }
}

std::string caseName(const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Steps, CrashWindow, ::testing::ValuesIn(kCrashCases), caseName);

// What a starting server does with objects of the buffers' name pattern that
// are not an ended server's buffer: one made by a server that died before
// locking it is removed; one of a live process, or laid out by someone
// else, is left.
TEST_F(CrashWindow, AnObjectOfADeadServerThatNeverLaidItOutGoesAndOthersStay) {
  const auto objectFor = [](pid_t pid) {
    return *platform::shmObjectName(std::string(kBufferName) + std::string(kPrefix) + std::to_string(pid) +
                                    "-00c0ffee");
  };
  // Dies right after creating its object, before locking or sizing it.
  testing::ForkedChild dead([&] {
    const int fd = ::shm_open(objectFor(::getpid()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 1;
    ::raise(SIGKILL);
    return 2;
  });
  ASSERT_TRUE(dead.waitForExit(10s));
  // Alive, with an object of its name that it has not locked yet.
  testing::ForkedChild alive([&] {
    const int fd = ::shm_open(objectFor(::getpid()).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return 1;
    ::pause();
    return 0;
  });
  const std::string aliveObject = "/dev/shm" + objectFor(alive.pid());
  for (int i = 0; i < 500 && ::access(aliveObject.c_str(), F_OK) != 0; ++i) ::usleep(10'000);

  std::ostringstream out;
  std::ostringstream err;
  ErrorServer next(kLog, out, err, kPrefix);
  next.takeAbandonedBuffers();

  EXPECT_NE(::access(("/dev/shm" + objectFor(dead.pid())).c_str(), F_OK), 0) << "the dead server's object";
  EXPECT_EQ(::access(aliveObject.c_str(), F_OK), 0) << "a live process's object";
  ::unlink(aliveObject.c_str());
}

// Another user (a child switched to a uid of nobody's) plants at the name a
// server will try first: an object open to all, a private one of its own, a
// link to one of the server's user's files; or objects open to all at names
// next to it. The server chooses another name where it must, a later server
// starting while it runs leaves its buffer alone, every record is delivered,
// and nothing planted is used or removed.
enum class Plant { OpenObject, PrivateObject, LinkToOwnFile, NextToItTaking, NextToItHolders };

class PlantedName : public ::testing::TestWithParam<Plant> {
 protected:
  PlantedName() { platform::setNamedMappings(nullptr); }
  ~PlantedName() override { platform::setNamedMappings(&m_link.mappings); }

  messaging::testing::InProcessLink m_link;
};

TEST_P(PlantedName, IsNeitherUsedNorRemovedAndEveryRecordIsDelivered) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  const uid_t other = 3000000000u + static_cast<uid_t>(::getpid() % 1000000);  // no real user
  const std::string given = std::string(kPrefix) + std::to_string(::getpid()) + "-0badf00d";
  const std::string bufferFile = "/dev/shm" + *platform::shmObjectName(std::string(kBufferName) + given);
  const bool atItsName = GetParam() <= Plant::LinkToOwnFile;
  const std::string planted = bufferFile + (GetParam() == Plant::NextToItTaking    ? ".taking"
                                            : GetParam() == Plant::NextToItHolders ? ".holders"
                                                                                   : "");
  const std::string victim = std::filesystem::absolute("victim.txt").string();
  errors::testing::writeFileBytes(victim, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::chmod(std::filesystem::current_path().c_str(), 0755), 0);
  testing::ForkedChild planter([&] {
    if (::setgid(other) != 0 || ::setuid(other) != 0) return 10;
    if (GetParam() == Plant::LinkToOwnFile) return ::symlink(victim.c_str(), planted.c_str()) == 0 ? 0 : 1;
    const int fd = ::open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ::write(fd, "mine", 4) != 4) return 2;
    if (GetParam() != Plant::PrivateObject && ::fchmod(fd, 0666) != 0) return 3;
    return 0;
  });
  const auto planterEnd = planter.waitForExit(10s);
  ASSERT_TRUE(planterEnd && planterEnd->exited && planterEnd->exitCode == 0)
      << (planterEnd ? planterEnd->text() : "still running");
  struct stat before {};
  ASSERT_EQ(::lstat(planted.c_str(), &before), 0);

  std::ostringstream out;
  std::ostringstream err;
  std::string name;
  {
    ErrorServer server(kLog, out, err, kPrefix);
    ASSERT_TRUE(server.start(kItems, given));
    name = server.receiver().Name;
    const std::string own = "/dev/shm" + *platform::shmObjectName(std::string(kBufferName) + name);
    // Another server of the user starts while this one runs.
    testing::ForkedChild later([] {
      std::ostringstream laterOut;
      ErrorServer starting("later.LOG", laterOut, laterOut, kPrefix);
      starting.takeAbandonedBuffers();
      return 0;
    });
    const auto laterEnd = later.waitForExit(10s);
    ASSERT_TRUE(laterEnd && laterEnd->exited) << (laterEnd ? laterEnd->text() : "still running");
    EXPECT_EQ(::access(own.c_str(), F_OK), 0) << "the running server's buffer stays";
    buffer::TOBuffer tx;
    ASSERT_EQ(
        tx.FSubscribe(server.receiver()._View, static_cast<std::size_t>(server.receiver()._Buffer.BuffTotal))->Code, 0);
    void* item = nullptr;
    const buffer::UWord slot = tx.FReserveItem(item);
    ASSERT_NE(item, nullptr);
    const errors::TError rec = record(42);
    std::memcpy(item, &rec, sizeof rec);
    ASSERT_EQ(tx.FSendItem(slot)->Code, 0);
    platform::ThreadMessage notice{messaging::kMsgItemNotice, slot, messaging::kErrMsgKind};
    bool handled = false;
    server.onMessage(notice, handled);
    messaging::releaseBufferObjects();
  }

  if (atItsName) {
    EXPECT_NE(name, given);
  }
  EXPECT_EQ(logRecords(kLog), std::vector<Record>{bytesOf(record(42))});
  struct stat after {};
  ASSERT_EQ(::lstat(planted.c_str(), &after), 0) << "the planted name is still there";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, other);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(errors::testing::readFileBytes(victim), (errors::testing::Bytes{'k', 'e', 'e', 'p'}));
  ::unlink(planted.c_str());
}

std::string plantName(const ::testing::TestParamInfo<Plant>& info) {
  constexpr const char* kNames[] = {"OpenObject", "PrivateObject", "LinkToOwnFile", "NextToItTaking",
                                    "NextToItHolders"};
  return kNames[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Plants, PlantedName,
                         ::testing::Values(Plant::OpenObject, Plant::PrivateObject, Plant::LinkToOwnFile,
                                           Plant::NextToItTaking, Plant::NextToItHolders),
                         plantName);

}  // namespace
}  // namespace tavelo::errserver
