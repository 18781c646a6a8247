// tavelo-errserver: receives the error records that programs built on the
// library send through their error messenger, appends them to its log file
// and prints each on one line. Runs until SIGINT or SIGTERM, announcing itself
// again every few seconds for the programs started since.
//
//   tavelo-errserver [--log FILE] [--items N] [--announce-every SECONDS]

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/messaging/library_units.h"
#include "lib/messaging/task_list.h"
#include "lib/messaging/u_msg.h"
#include "platform/named_mapping.h"
#include "platform/thread_messages.h"
#include "tools/errserver/error_server.h"
#include "tools/korvane/channel_table.h"

namespace {

using namespace tavelo;

// How long an emitter that marked an item sent just before the queue closed
// takes to find its notice refused and free the item again; items still
// sent after this are taken at shutdown.
constexpr std::chrono::milliseconds kLateSendGrace{50};

void stopOnSignal(int) { platform::requestMessageLoopStop(); }

// Announcements again every this many seconds by default; 0 announces once.
constexpr unsigned kDefaultAnnounceEvery = 2;
constexpr unsigned kMaxAnnounceEvery = 3600;

int usage() {
  std::cerr << "usage: tavelo-errserver [--log FILE] [--items N] [--announce-every SECONDS]\n"
               "Receives the error records of this user's programs (through the mapping\n"
               "server KORVANE.EXE) and appends them to FILE ("
            << errserver::kDefaultLogName << " by default),\n"
               "printing each on one line. N: items in the shared buffer, 1 to "
            << errserver::kMaxItems << " (default " << errserver::kDefaultItems << ").\n"
               "SECONDS: announces itself again this often, for programs started later,\n"
               "0 to "
            << kMaxAnnounceEvery << " (default " << kDefaultAnnounceEvery << "; 0: once, at start).\n";
  return 2;
}

// A whole number from 0 to `max` in decimal digits only.
std::optional<unsigned> parseNumber(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> parseItems(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > errserver::kMaxItems) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void startLibrary() {
  for (const lib::UnitSteps& unit : lib::LibraryUnits()) unit.initialization();
}

void stopLibrary() {
  const auto units = lib::LibraryUnits();
  for (auto it = units.rbegin(); it != units.rend(); ++it) it->finalization();
}

// Why no program can reach this server, for its one line on standard error;
// `refusal`: the D-Bus name of the mapping server's refusal, if any.
std::string unreachableReason(std::string_view refusal) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
  if (!messaging::VGChannelHub) return "the mapping server (KORVANE.EXE) does not answer on the session bus";
  if (refusal == korvane::kErrorTableFull) return "the mapping server's table is full";
  return "its shared buffer could not be made or registered";
}

}  // namespace

int main(int argc, char** argv) {
  std::string logPath(errserver::kDefaultLogName);
  std::uint16_t items = errserver::kDefaultItems;
  unsigned announceEvery = kDefaultAnnounceEvery;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--log" && i + 1 < argc && argv[i + 1][0] != '\0') {
      logPath = argv[++i];
    } else if (arg == "--items" && i + 1 < argc) {
      const std::optional<std::uint16_t> parsed = parseItems(argv[++i]);
      if (!parsed) return usage();
      items = *parsed;
    } else if (arg == "--announce-every" && i + 1 < argc) {
      const std::optional<unsigned> parsed = parseNumber(argv[++i], kMaxAnnounceEvery);
      if (!parsed) return usage();
      announceEvery = *parsed;
    } else {
      return usage();
    }
  }

  // Installed before anything can be announced; a closed standard output is
  // reported by the stream, not by a signal that would lose queued records.
  ::signal(SIGINT, &stopOnSignal);
  ::signal(SIGTERM, &stopOnSignal);
  ::signal(SIGPIPE, SIG_IGN);

  startLibrary();
  if (!platform::openApplicationQueue()) {
    std::cerr << "tavelo-errserver: cannot open its message queue\n";
    return 1;
  }
  errserver::ErrorServer server(logPath, std::cout, std::cerr);
  platform::setApplicationMessageHandler(
      [&server](platform::ThreadMessage& message, bool& handled) { server.onMessage(message, handled); });
  // A name of its own per process: two servers never share a buffer.
  if (!server.start(items, "ErrServer" + std::to_string(::getpid()))) {
    std::cerr << "tavelo-errserver: " << unreachableReason(server.receiver().serverRefusal())
              << "; no program can reach it\n";
    platform::releaseCreatedMappings();
    return 1;
  }
  const std::size_t programs = messaging::VGMsgTask != nullptr ? messaging::VGMsgTask->_NbProcess : 0;
  std::cerr << "tavelo-errserver: announced to " << programs << " programs (handle " << server.receiver()._Handle
            << ", " << items << " items";
  if (announceEvery != 0) std::cerr << ", again every " << announceEvery << " s";
  std::cerr << "); records go to " << logPath << std::endl;

  // Programs started later link at the next announcement; those linked
  // already ignore it.
  if (announceEvery == 0) {
    platform::runMessageLoop({});
  } else {
    const std::chrono::seconds period(announceEvery);
    while (platform::runMessageLoop({}, std::chrono::steady_clock::now() + period) == platform::LoopExit::Deadline) {
      server.announceAgain();
    }
  }

  // Notices already queued first; then the queue is closed, so that a later
  // post fails at once and its emitter writes the record to its own log
  // file; then whatever is still marked sent.
  platform::dispatchPendingMessages();
  platform::messageQueues().closeQueue();
  std::this_thread::sleep_for(kLateSendGrace);
  server.takeSentItems();
  platform::setApplicationMessageHandler({});
  platform::releaseCreatedMappings();
  stopLibrary();
  std::cerr << "tavelo-errserver: " << server.received() << " records received";
  if (server.refused() != 0) std::cerr << ", " << server.refused() << " notices refused";
  if (server.writeFailures() != 0) std::cerr << ", " << server.writeFailures() << " not written to " << logPath;
  std::cerr << std::endl;
  return 0;
}
