// tavelo-errserver: receives the error records that programs built on the
// library send through their error messenger, appends them to its log file
// and prints each on one line. Runs until SIGINT or SIGTERM, announcing itself
// again every few seconds for the programs started since.
//
//   tavelo-errserver [--log FILE] [--items N] [--announce-every SECONDS]

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <tavelo/messaging/channel_errors.h>
#include <tavelo/messaging/library_units.h>
#include <tavelo/messaging/task_list.h>
#include <tavelo/platform/unique_fd.h>
#include "lib/messaging/slot_holders_internal.h"
#include "lib/messaging/u_msg.h"
#include "platform/automation_internal.h"
#include "platform/named_mapping_internal.h"
#include "platform/session_bus.h"
#include "platform/standard_options.h"
#include "platform/sys_io_internal.h"
#include "platform/thread_messages_internal.h"
#include "tools/common/long_options.h"
#include "tools/common/whole_number.h"
#include "tools/errserver/error_server.h"

namespace {

using namespace tavelo;

constexpr std::chrono::milliseconds kReclaimEvery{500};

void stopOnSignal(int) { platform::requestMessageLoopStop(); }

// Announcements again every this many seconds by default; 0 announces once.
constexpr unsigned kDefaultAnnounceEvery = 2;
constexpr unsigned kMaxAnnounceEvery = 3600;

std::string usageText() {
  return "usage: tavelo-errserver [--log FILE] [--items N] [--announce-every SECONDS]\n"
         "Receives the error records of this user's programs (through the mapping\n"
         "server KORVANE.EXE) and appends them to FILE (" +
         std::string(errserver::kDefaultLogName) +
         " by default),\n"
         "printing each on one line. N: items in the shared buffer, 1 to " +
         std::to_string(errserver::kMaxItems) + " (default " + std::to_string(errserver::kDefaultItems) +
         ").\n"
         "SECONDS: announces itself again this often, for programs started later,\n"
         "0 to " +
         std::to_string(kMaxAnnounceEvery) + " (default " + std::to_string(kDefaultAnnounceEvery) +
         "; 0: once, at start).\n"
         "       tavelo-errserver --help | --version\n";
}

int usage() {
  std::cerr << usageText();
  return 2;
}

enum OptionId : int { kLog = 1, kItems, kAnnounceEvery };

constexpr option kOptions[] = {
    {"log", required_argument, nullptr, kLog},
    {"items", required_argument, nullptr, kItems},
    {"announce-every", required_argument, nullptr, kAnnounceEvery},
    {nullptr, 0, nullptr, 0},
};

constexpr std::string_view kBusErrors = "org.freedesktop.DBus.Error.";

// What the bus said when a call to the mapping server failed: the failure's
// D-Bus name, its text (which holds the daemon's message) and whether it found
// no answer within the bound.
std::string mappingServerCause(const std::string& errorName, const std::string& text, bool timedOut) {
  const std::string server = "the mapping server (KORVANE.EXE)";
  if (timedOut) {
    return server + " did not answer within " + std::to_string(platform::kAutomationTimeout.count()) +
           " ms (it never took its name on the session bus, or it hangs)";
  }
  const std::string name = errorName.starts_with(kBusErrors) ? errorName.substr(kBusErrors.size()) : errorName;
  if (name == "Spawn.ChildExited") {
    const std::string marker = "exited with status ";
    if (const std::size_t at = text.rfind(marker); at != std::string::npos) {
      const std::size_t from = at + marker.size();
      const std::size_t to = text.find_first_not_of("-0123456789", from);
      return server + " exited with status " + text.substr(from, to - from) +
             " before taking its name on the session bus";
    }
    return server + " exited before taking its name on the session bus";
  }
  if (name == "Spawn.ChildSignaled")
    return server + " was killed by a signal before taking its name on the session bus";
  if (name == "Spawn.ServiceNotValid" || name == "Spawn.FileInvalid") {
    return "the session bus's activation file of " + server + " is not valid";
  }
  if (name.starts_with("Spawn.") || name == "ServiceUnknown") {
    // The daemon's own message says what went wrong: the text after "<name>: ".
    const std::size_t at = text.find(errorName + ": ");
    const std::string said = at == std::string::npos ? text : text.substr(at + errorName.size() + 2);
    return "the session bus could not start " + server + ": activation failed (" + said + ")";
  }
  if (name == "NoReply" || name == "Disconnected" || name == "NameHasNoOwner") {
    return server + " ended without answering";
  }
  return server + " failed: " + text;
}

// Why no program can reach this server, for its one line on standard error.
std::string unreachableReason(const errserver::ErrorServer& server) {
  // Out of descriptors, nothing else works either: said first.
  if (const platform::sys::UniqueFd probe(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      !probe && (errno == EMFILE || errno == ENFILE)) {
    return std::string("out of file descriptors (") + std::strerror(errno) + ")";
  }
  // Its buffer is made before the mapping server is asked anything.
  if (server.createError() == EFBIG) {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    return "its shared buffer of " + std::to_string(messaging::objectSize(server.receiver()._Buffer.BuffTotal)) +
           " bytes would pass the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes (ulimit -f)";
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
  if (messaging::FChannelHub() == nullptr) {  // asked now if no call has needed it yet
    const platform::Result<platform::SessionBus> connection = platform::openSessionBus(std::chrono::milliseconds(500));
    if (!connection) return std::string("the session bus does not answer (") + connection.error().text + ")";
    if (messaging::VGChannelHubFailure.find("has no owner") != std::string::npos) {
      return "the mapping server (KORVANE.EXE) is not running and the session bus has no activation file for it";
    }
    return "the mapping server (KORVANE.EXE) does not answer on the session bus";
  }
  const messaging::TCErrorMsg& receiver = server.receiver();
  if (receiver.serverRefusal() == messaging::kErrorTableFull) return "the mapping server's table is full";
  if (server.nameTaken()) return "every name tried for its shared buffer is taken by an object it cannot use";
  if (receiver.serverTimedOut() || !receiver.serverFailure().empty()) {
    return mappingServerCause(receiver.serverRefusal(), receiver.serverFailure(), receiver.serverTimedOut());
  }
  if (server.createError() == 0) {
    return "the mapping server (KORVANE.EXE) did not register its shared buffer";
  }
  return std::string("its shared buffer could not be made in /dev/shm (") + std::strerror(server.createError()) + ")";
}

}  // namespace

int main(int argc, char** argv) {
  const auto answered = platform::answerStandardOptions(argc, argv, "tavelo-errserver", TAVELO_VERSION, usageText());
  if (answered) {
    return *answered;
  }
  std::string logPath(errserver::kDefaultLogName);
  std::uint16_t items = errserver::kDefaultItems;
  unsigned announceEvery = kDefaultAnnounceEvery;
  tools::LongOptions options(argc, argv, kOptions, false);
  for (tools::LongOptions::Step step = options.next(); step.kind != tools::LongOptions::Step::Kind::End;
       step = options.next()) {
    using Kind = tools::LongOptions::Step::Kind;
    if (step.kind == Kind::MissingValue) return usage();
    if (step.kind != Kind::Option) return platform::answerUnknownOption("tavelo-errserver", usageText(), step.word);
    const std::string_view value = step.value;
    if (step.id == kLog) {
      if (value.empty()) return usage();
      logPath = value;
    } else if (step.id == kItems) {
      const auto parsed = tools::wholeNumber<std::uint16_t>(value, 1, errserver::kMaxItems, 3);
      if (!parsed) return usage();
      items = *parsed;
    } else {
      const auto parsed = tools::wholeNumber<unsigned>(value, 0, kMaxAnnounceEvery, 5);
      if (!parsed) return usage();
      announceEvery = *parsed;
    }
  }

  // Installed before anything can be announced; a closed standard output is
  // reported by the stream, not by a signal that would lose queued records.
  ::signal(SIGINT, &stopOnSignal);
  ::signal(SIGTERM, &stopOnSignal);
  ::signal(SIGPIPE, SIG_IGN);

  lib::startLibrary();
  if (!platform::openApplicationQueue()) {
    const int error = errno;
    const std::string note = platform::queueDirectoryNote(::geteuid());
    std::cerr << "tavelo-errserver: cannot open its message queue";
    if (error == EADDRINUSE) {
      std::cerr << ": its thread id is taken by a live queue of another process (another pid namespace)";
    } else if (!note.empty()) {
      std::cerr << ": " << note;
    } else {
      std::cerr << " in " << platform::queueDirectory(::geteuid(), std::getenv("XDG_RUNTIME_DIR")) << " ("
                << std::strerror(error) << ")";
    }
    std::cerr << "\n";
    return 1;
  }
  if (const std::string note = platform::queueDirectoryNote(::geteuid()); !note.empty()) {
    std::cerr << "tavelo-errserver: " << note << std::endl;
  }
  errserver::ErrorServer server(logPath, std::cout, std::cerr);
  platform::setApplicationMessageHandler(
      [&server](platform::ThreadMessage& message, bool& handled) { server.onMessage(message, handled); });
  // What servers killed before left in their buffers, before anything new.
  if (const std::size_t left = server.takeAbandonedBuffers(); left != 0) {
    std::cerr << "tavelo-errserver: " << left << " records left by an ended server taken" << std::endl;
  }
  // A name of its own per process, with a random part no other program can
  // take first: two servers never share a buffer.
  if (!server.start(items, errserver::componentName(::getpid()))) {
    std::cerr << "tavelo-errserver: " << unreachableReason(server) << "; no program can reach it\n";
    platform::releaseCreatedMappings();
    messaging::releaseBufferObjects();
    return 1;
  }
  const std::size_t programs = messaging::VGMsgTask != nullptr ? messaging::VGMsgTask->_NbProcess : 0;
  std::cerr << "tavelo-errserver: announced to " << programs << " programs (handle " << server.receiver()._Handle
            << ", " << items << " items";
  if (announceEvery != 0) std::cerr << ", again every " << announceEvery << " s";
  std::cerr << "); records go to " << logPath << std::endl;

  // Woken now and then: to announce again, for the programs started since
  // (those linked already ignore it), and to give back the slots of emitters
  // killed between reserving and sending an item.
  const auto started = std::chrono::steady_clock::now();
  const std::chrono::seconds period(announceEvery);
  // Announcing once: the next announcement is never due.
  auto nextAnnounce = announceEvery == 0 ? std::chrono::steady_clock::time_point::max() : started + period;
  auto nextReclaim = started + kReclaimEvery;
  while (platform::runMessageLoop({}, std::min(nextAnnounce, nextReclaim)) == platform::LoopExit::Deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextReclaim) {
      server.reclaimAbandonedSlots();
      nextReclaim = now + kReclaimEvery;
    }
    if (now >= nextAnnounce) {
      server.announceAgain();
      nextAnnounce = now + period;
    }
  }

  // Notices already queued first; then the queue is closed, so that a later
  // post fails at once; then whatever is still marked sent. An emitter whose
  // post failed takes its item back by the same compare-and-swap: each item
  // goes to this log or to the emitter's own, never to both.
  platform::dispatchPendingMessages();
  platform::messageQueues().closeQueue();
  server.takeSentItems();
  platform::setApplicationMessageHandler({});
  platform::releaseCreatedMappings();
  messaging::releaseBufferObjects();
  lib::stopLibrary();
  std::cerr << "tavelo-errserver: " << server.received() << " records received";
  if (server.refused() != 0) std::cerr << ", " << server.refused() << " notices refused";
  if (server.writeFailures() != 0) std::cerr << ", " << server.writeFailures() << " not written to " << logPath;
  std::cerr << std::endl;
  return 0;
}
