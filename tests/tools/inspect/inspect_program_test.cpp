// tavelo-inspect over a private session bus with the real mapping server, a
// receiver and two emitters built on the library (inspect_peer): the channel
// with its size, registrant and slot counts after a known number of items;
// the emitters as queue owners linked to it; the receiver, once killed, shown
// gone; clean removing exactly its object, never one in use; a lying header
// shown invalid. The programs find each other's queues in a directory of the
// test's own; the test's objects carry a name of this run.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/automation_internal.h"
#include "platform/cp1252.h"
#include "platform/named_mapping_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/mapping_server.h"
#include "tests/support/private_queue_directory.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temporary_directory.h"

namespace tavelo::inspect {
namespace {

using namespace std::chrono_literals;
using tavelo::testing::ChildProcess;
using tavelo::testing::ChildRun;

constexpr long kItemsEach = 3;

using Json = nlohmann::json;

// A view's one line of JSON, parsed; a discarded value when it does not parse.
Json parsed(const std::string& out) { return Json::parse(out, nullptr, false); }

// The entry of array `list` whose `key` is `value`; null when there is none.
Json entryWhere(const Json& list, const char* key, const Json& value) {
  if (!list.is_array()) return nullptr;
  for (const Json& entry : list) {
    if (entry.is_object() && entry.contains(key) && entry[key] == value) return entry;
  }
  return nullptr;
}

// The channel registered under `name`, or else the object no one registered
// under it (as {"name", "object"}); null when neither is shown.
Json channelNamed(const Json& view, const std::string& name) {
  if (Json channel = entryWhere(view["channels"], "name", name); !channel.is_null()) return channel;
  return entryWhere(view["unregistered"], "name", name);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether the child's output holds the line `line` within `limit`.
bool waitForOutputLine(ChildProcess& child, const std::string& line, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (has("\n" + child.standardOutput(), "\n" + line + "\n")) return true;
    if (std::chrono::steady_clock::now() >= deadline || !child.running()) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class InspectProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_bus.running()) << m_bus.failure();
    m_korvane = std::make_unique<tavelo::testing::MappingServer>(TAVELO_KORVANE_PATH);
    ASSERT_TRUE(m_korvane->answers()) << m_korvane->process().standardError();
  }

  void TearDown() override {
    for (auto* child : {m_receiver.get(), m_emitterA.get(), m_emitterB.get()}) {
      if (child != nullptr && child->running()) {
        child->send(SIGTERM);
        child->waitForExit(5s);
      }
    }
    // Whatever a killed program left, whatever the test made.
    for (const std::string& name : {mappingName(), liarName(), prefix() + "Squat"}) {
      if (const auto object = platform::shmObjectName(name)) ::shm_unlink(object->c_str());
    }
  }

  ChildRun inspect(std::vector<std::string> args) {
    args.insert(args.begin(), TAVELO_INSPECT_PATH);
    return tavelo::testing::runChild(args,
                                     {"DBUS_SESSION_BUS_ADDRESS=" + m_bus.address(),
                                      "XDG_RUNTIME_DIR=" + m_queues.path(), "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
                                     "/", 20s);
  }

  static std::string prefix() { return "INSPECT" + std::to_string(::getpid()); }
  static std::string mappingName() { return prefix() + "Rx"; }
  static std::string liarName() { return prefix() + "Liar"; }

  tavelo::testing::PrivateQueueDirectory m_queues;
  tavelo::testing::PrivateSessionBus m_bus;
  std::unique_ptr<tavelo::testing::MappingServer> m_korvane;
  std::unique_ptr<ChildProcess> m_receiver, m_emitterA, m_emitterB;
  std::chrono::steady_clock::time_point m_started;
};

TEST_F(InspectProgram, ShowsTheChannelItsProgramsAndCleansOnlyWhatIsLeft) {
  // Emitters first: the receiver announces once, to the programs running then.
  m_emitterA = std::make_unique<ChildProcess>(
      std::vector<std::string>{TAVELO_INSPECT_PEER_PATH, "emitter", std::to_string(kItemsEach), "60"});
  m_emitterB = std::make_unique<ChildProcess>(
      std::vector<std::string>{TAVELO_INSPECT_PEER_PATH, "emitter", std::to_string(kItemsEach), "60"});
  ASSERT_EQ(m_emitterA->waitForLine(10s), "ready") << m_emitterA->standardError();
  ASSERT_EQ(m_emitterB->waitForLine(10s), "ready") << m_emitterB->standardError();
  m_started = std::chrono::steady_clock::now();
  m_receiver =
      std::make_unique<ChildProcess>(std::vector<std::string>{TAVELO_INSPECT_PEER_PATH, "receiver", prefix(), "60"});
  const std::optional<std::string> announced = m_receiver->waitForLine(10s);
  ASSERT_TRUE(announced && announced->starts_with("announced ")) << m_receiver->standardOutput();
  const std::string handle = announced->substr(10);
  ASSERT_TRUE(waitForOutputLine(*m_emitterA, "posted 3", 10s)) << m_emitterA->standardOutput();
  ASSERT_TRUE(waitForOutputLine(*m_emitterB, "posted 3", 10s)) << m_emitterB->standardOutput();

  // A header of random bytes, held open by this test, next to it.
  platform::PosixNamedMappings mappings;
  const platform::Result<platform::MappingHandle> liar = mappings.createFileMapping(liarName(), 9000);
  ASSERT_TRUE(liar) << liar.error().text;
  const platform::Result<platform::MappingView> mapped = mappings.mapViewOfFile(*liar, 9000);
  ASSERT_TRUE(mapped) << mapped.error().text;
  const platform::MappingView liarView = *mapped;
  std::mt19937 random(4242);
  for (std::size_t i = 0; i < liarView.size; ++i) liarView.data[i] = static_cast<std::byte>(random());
  liarView.data[0] = std::byte{1};    // passes as a shared header's mode
  liarView.data[1] = std::byte{165};  // and as laid out: the counts are what lie

  const ChildRun channels = inspect({"channels", "--json"});
  ASSERT_TRUE(channels.finished && channels.exitCode == 0) << channels.err;
  const Json channelsView = parsed(channels.out);
  ASSERT_TRUE(channelsView.is_object()) << channels.out;
  EXPECT_EQ(channelsView["view"], "channels");
  const Json channel = channelNamed(channelsView, mappingName());
  ASSERT_TRUE(channel.is_object()) << channels.out;
  EXPECT_EQ(channel["handle"], std::stoi(handle)) << channel;
  EXPECT_EQ(channel["size"], 44819) << channel;  // 50 items of 720 bytes + 8819
  EXPECT_EQ(channel["registrant"], (Json{{"pid", m_receiver->pid()}, {"exe", "inspect_peer"}, {"alive", true}}))
      << channel;
  const Json& object = channel["object"];
  ASSERT_TRUE(object.is_object()) << channel;
  EXPECT_EQ(object["header"], (Json{{"state", "valid"},
                                    {"itemNumber", 50},
                                    {"itemSize", 720},
                                    {"totalSize", 44819},
                                    {"usedCount", 6},
                                    {"subscribers", 2},
                                    {"reserved", 0},
                                    {"sent", 6},
                                    {"free", 44}}))
      << object;
  for (const pid_t pid : {m_receiver->pid(), m_emitterA->pid(), m_emitterB->pid()}) {
    EXPECT_TRUE(std::ranges::count(object["holders"], Json(pid)) == 1) << "holder " << pid << " missing: " << object;
  }
  const Json lying = channelNamed(channelsView, liarName());
  ASSERT_TRUE(lying.is_object()) << channels.out;
  EXPECT_EQ(lying["object"]["header"]["state"], "invalid") << lying;

  const ChildRun programs = inspect({"programs", "--json"});
  ASSERT_TRUE(programs.finished && programs.exitCode == 0) << programs.err;
  const Json programsView = parsed(programs.out);
  ASSERT_TRUE(programsView.is_object()) << programs.out;
  EXPECT_EQ(programsView["listed"], true);
  for (ChildProcess* emitter : {m_emitterA.get(), m_emitterB.get()}) {
    const Json entry = entryWhere(programsView["programs"], "pid", emitter->pid());
    ASSERT_TRUE(entry.is_object()) << programs.out;
    EXPECT_EQ(entry["exe"], "inspect_peer") << entry;
    EXPECT_EQ(entry["queue"], true) << entry;
    EXPECT_EQ(entry["linked"], Json::array({mappingName()})) << entry;
  }
  const Json receiverEntry = entryWhere(programsView["programs"], "pid", m_receiver->pid());
  ASSERT_TRUE(receiverEntry.is_object()) << programs.out;
  EXPECT_EQ(receiverEntry["registered"], Json::array({std::stoi(handle)})) << receiverEntry;

  // The receiver killed: it cannot remove its object.
  const pid_t receiverPid = m_receiver->pid();
  m_receiver->send(SIGKILL);
  ASSERT_TRUE(m_receiver->waitForExit(5s));
  const ChildRun after = inspect({"channels", "--json"});
  const Json gone = channelNamed(parsed(after.out), mappingName());
  ASSERT_TRUE(gone.is_object()) << after.out;
  // Either the server still holds the name, with its registrant gone, or it
  // forgot the departed peer's name and the object is listed unregistered;
  // the dead receiver holds it no more in either case.
  if (gone.contains("registrant")) {
    EXPECT_EQ(gone["registrant"], (Json{{"pid", receiverPid}, {"exe", ""}, {"alive", false}})) << gone;
  }
  ASSERT_TRUE(gone["object"].is_object()) << gone;
  EXPECT_EQ(std::ranges::count(gone["object"]["holders"], Json(receiverPid)), 0) << gone;

  // While the emitters map it, nothing is removed.
  const ChildRun early = inspect({"clean", "--name", prefix(), "--json"});
  ASSERT_TRUE(early.finished && early.exitCode == 0) << early.err;
  EXPECT_EQ(parsed(early.out)["removed"], Json::array()) << early.out;
  const auto objectFile = platform::shmObjectName(mappingName());
  ASSERT_TRUE(objectFile);
  struct stat st {};
  EXPECT_EQ(::stat(("/dev/shm" + *objectFile).c_str(), &st), 0);

  for (ChildProcess* emitter : {m_emitterA.get(), m_emitterB.get()}) {
    emitter->send(SIGTERM);
    ASSERT_TRUE(emitter->waitForExit(5s));
  }
  // clean leaves an object alone for its first 2 seconds (its creator may not
  // have mapped it yet): this one is made older than that.
  std::this_thread::sleep_until(m_started + 2100ms);
  const ChildRun cleaned = inspect({"clean", "--name", prefix(), "--json"});
  ASSERT_TRUE(cleaned.finished && cleaned.exitCode == 0) << cleaned.err;
  // The buffer alone: its emitters' slot holders are in its own object.
  const Json cleanView = parsed(cleaned.out);
  EXPECT_EQ(cleanView["removed"], Json::array({"object " + mappingName()})) << cleaned.out;
  const Json keptLiar = entryWhere(cleanView["kept"], "name", liarName());
  ASSERT_TRUE(keptLiar.is_object()) << cleaned.out;
  EXPECT_TRUE(keptLiar["why"].get<std::string>().starts_with("in use by pid " + std::to_string(::getpid())))
      << keptLiar;
  EXPECT_NE(::stat(("/dev/shm" + *objectFile).c_str(), &st), 0) << "the receiver's object is still there";
  EXPECT_EQ(::stat(("/dev/shm" + *platform::shmObjectName(liarName())).c_str(), &st), 0) << "an object in use went";
}

TEST_F(InspectProgram, NeverShowsNorRemovesAnObjectOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
  // An object under this user's name pattern, owned by someone else: a squat.
  const auto object = platform::shmObjectName(prefix() + "Squat");
  ASSERT_TRUE(object);
  const std::string path = "/dev/shm" + *object;
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const bool given = ::fchown(fd, 65534, 65534) == 0 && ::ftruncate(fd, 9000) == 0;
  ::close(fd);
  ASSERT_TRUE(given);
  std::this_thread::sleep_for(2100ms);  // past clean's grace for objects just made

  const ChildRun channels = inspect({"channels", "--json"});
  EXPECT_EQ(channels.exitCode, 0) << channels.err;
  EXPECT_FALSE(has(channels.out, prefix() + "Squat")) << channels.out;
  const ChildRun cleaned = inspect({"clean", "--name", prefix(), "--json"});
  EXPECT_EQ(parsed(cleaned.out)["removed"], Json::array()) << cleaned.out;
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << "another user's object was removed";
  ::unlink(path.c_str());
}

// An object made just before a second of the clock ends is 1.2 s old when
// clean runs two whole seconds of the clock later: still fresh, it stays.
TEST_F(InspectProgram, CleanKeepsAnObjectYoungerThanTwoSecondsWhateverTheClocksSecondsSay) {
  // Wait for the last tenth of a second of the realtime clock.
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec >= 900'000'000) break;
    std::this_thread::sleep_for(std::chrono::nanoseconds(900'000'000 - now.tv_nsec));
  }
  const std::string name = prefix() + "Young";
  const platform::Result<platform::MappingHandle> object = platform::namedMappings().createFileMapping(name, 64);
  ASSERT_TRUE(object) << object.error().text;
  std::this_thread::sleep_for(1200ms);
  const ChildRun cleaned = inspect({"clean", "--name", name});
  EXPECT_EQ(cleaned.exitCode, 0) << cleaned.err;
  EXPECT_EQ(cleaned.out, "kept " + name + ": just made\nnothing to remove\n");
  EXPECT_TRUE(platform::namedMappings().closeHandle(*object));
  if (const auto shm = platform::shmObjectName(name)) ::shm_unlink(shm->c_str());
}

// The first raw control character (C0 but the line break, DEL, C1 in UTF-8)
// of an output, as "byte 27 at 120"; empty when there is none.
std::string rawControl(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    const bool c1 = byte == 0xc2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(out[i + 1]) <= 0x9f;
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f || c1) {
      return "byte " + std::to_string(c1 ? static_cast<unsigned char>(out[i + 1]) : byte) + " at " + std::to_string(i);
    }
  }
  return {};
}

// Names registered with the mapping server, of objects in /dev/shm and of a
// program come from outside: each is shown with its control characters
// escaped, so none can set the terminal's title, clear it or forge a line, and
// the JSON of every view parses.
TEST_F(InspectProgram, ShowsHostileNamesEscapedAndItsJsonStaysValid) {
  const std::vector<std::string> hostile = {
      prefix() + "\x1b]0;owned\x07",                 // sets the terminal's title
      prefix() + "\x1b[2J\x1b[H",                    // clears the screen
      prefix() + "x\nCHANNEL 99  forged  64 bytes",  // forges a line
      prefix() + "\x90\x9d\x7f\r",                   // C1 controls (DCS, OSC), DEL, CR
      prefix() + std::string(200, '\x1b') + "[31m",  // a long run, near the 255 bytes a name may have
  };
  platform::BusAutomation automation;
  const auto hub = automation.createObject("KorvaneHub");
  ASSERT_TRUE(hub) << hub.error().text;
  std::vector<platform::MappingHandle> objects;
  for (const std::string& name : hostile) {
    const platform::AutomationValue args[] = {name, std::int32_t{64}};
    const platform::AutomationResult opened = (*hub)->invoke("OpenChannel", args);
    ASSERT_TRUE(opened) << opened.error().text;
    // Objects of names nobody registered, where the encoded name fits.
    if (name.size() > 60) continue;
    const platform::Result<platform::MappingHandle> object =
        platform::namedMappings().createFileMapping(name + "\x1b[0m", 64);
    ASSERT_TRUE(object) << object.error().text;
    objects.push_back(*object);
  }
  // A program whose file name is an escape sequence and a line break.
  const tavelo::testing::TemporaryDirectory dir("inspect-hostile");
  const std::string program = dir.string() + "/\x1b]0;t\x07\nPROGRAM";
  ASSERT_TRUE(std::filesystem::copy_file("/bin/sleep", program));
  ChildProcess sleeper({program, "20"});
  // The child shows its own name only once it has run the program: until
  // then its executable is this test's.
  const std::string exeLink = "/proc/" + std::to_string(sleeper.pid()) + "/exe";
  const auto started = std::chrono::steady_clock::now();
  std::error_code linkError;
  while (std::filesystem::read_symlink(exeLink, linkError) != program && sleeper.running() &&
         std::chrono::steady_clock::now() - started < 5s) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(std::filesystem::read_symlink(exeLink, linkError), program) << linkError.message();

  const auto check = [&](const std::vector<std::string>& args) {
    const ChildRun run = inspect(args);
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(rawControl(run.out), "");
    EXPECT_EQ(rawControl(run.err), "");
    EXPECT_FALSE(has("\n" + run.out, "\nCHANNEL 99")) << run.out;
    return run.out;
  };
  const std::string channels = check({"channels"});
  EXPECT_TRUE(has(channels, prefix() + "\\x1B]0;owned\\x07")) << channels;
  EXPECT_TRUE(has(channels, prefix() + "x\\x0ACHANNEL 99  forged")) << channels;
  EXPECT_TRUE(has(channels, prefix() + "\\x90\\x9D\\x7F\\x0D")) << channels;
  EXPECT_TRUE(has(check({"programs"}), "\\x1B]0;t\\x07\\x0APROGRAM")) << "the program's name escaped";
  check({"watch", "--count", "1"});

  std::string lines;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"channels", "--json"}, {"programs", "--json"}, {"watch", "--json", "--count", "1"}}) {
    lines += check(args);
  }
  // Every line parses, and each hostile name comes back as it was registered.
  std::size_t views = 0;
  std::vector<std::string> names;
  for (std::size_t from = 0; from < lines.size();) {
    const std::size_t end = lines.find('\n', from);
    const Json view = parsed(lines.substr(from, end - from));
    ASSERT_TRUE(view.is_object()) << lines.substr(from, end - from);
    ++views;
    if (view["view"] == "channels") {
      for (const Json& channel : view["channels"]) {
        if (channel["name"].get<std::string>().starts_with(prefix())) names.push_back(channel["name"]);
      }
    }
    from = end == std::string::npos ? lines.size() : end + 1;
  }
  EXPECT_EQ(views, 4u) << "four views (watch gives two)";
  ASSERT_EQ(names.size(), 2 * hostile.size()) << lines;
  for (const std::string& name : hostile) {
    // As UTF-8: the undefined bytes of Windows-1252 read as C1 controls.
    EXPECT_EQ(std::ranges::count(names, platform::cp1252ToUtf8(name)), 2) << lines;
  }

  for (const platform::MappingHandle object : objects) EXPECT_TRUE(platform::namedMappings().closeHandle(object));
  for (const std::string& name : hostile) {
    if (const auto object = platform::shmObjectName(name + "\x1b[0m")) ::shm_unlink(object->c_str());
  }
}

TEST_F(InspectProgram, AnswersHelpVersionAndRefusesUnknownOptions) {
  const ChildRun help = inspect({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("usage: tavelo-inspect ")) << help.out;
  EXPECT_EQ(help.err, "");
  const ChildRun version = inspect({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("tavelo-inspect ")) << version.out;
  const ChildRun unknown = inspect({"channels", "--frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(has(unknown.err, "usage: tavelo-inspect")) << unknown.err;
  // watch off a terminal: each read after the last, no escape sequence.
  const ChildRun watch = inspect({"watch", "--count", "2"});
  EXPECT_EQ(watch.exitCode, 0) << watch.err;
  EXPECT_FALSE(has(watch.out, "\x1b[")) << watch.out;
  const ChildRun watchJson = inspect({"watch", "--json", "--count", "2"});
  EXPECT_EQ(watchJson.exitCode, 0) << watchJson.err;
  EXPECT_EQ(std::count(watchJson.out.begin(), watchJson.out.end(), '\n'), 4) << watchJson.out;
}

}  // namespace
}  // namespace tavelo::inspect
