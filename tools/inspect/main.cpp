// tavelo-inspect: shows the mapping server's channels, the buffers behind
// them and the programs that links are made with; removes the user's
// leftovers when asked. See its manual page.
//
//   tavelo-inspect channels [--json]
//   tavelo-inspect programs [--json]
//   tavelo-inspect watch [--json] [--count N]
//   tavelo-inspect clean [--json] [--name PREFIX]

#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/cp1252.h"
#include "tools/common/long_options.h"
#include "tools/common/whole_number.h"
#include "tools/inspect/inspect.h"

namespace {

using namespace tavelo::inspect;
using namespace std::chrono_literals;

// A bus call's bound: a server that does not answer is a state to show.
constexpr std::chrono::milliseconds kBusTimeout{500};

// The usage line goes to stderr after every refusal and opens the --help text on stdout.
constexpr std::string_view kUsage =
    "usage: tavelo-inspect channels|programs|watch|clean [--json] [--count N] [--name PREFIX]\n";
constexpr std::string_view kHelp =
    "Shows how the programs built on the Tavelo library link (read-only unless asked):\n"
    "  channels   the mapping server's names, their buffers' slots, who registered them\n"
    "  programs   the processes the task list would announce to, with their queues\n"
    "  watch      both, refreshed every second; rates of items sent and taken\n"
    "  clean      removes your shared-memory objects and queue sockets left by\n"
    "             programs that ended\n"
    "Options: --json  one JSON object per line;  --count N  watch N times, then stop;\n"
    "         --name PREFIX  clean only the objects whose mapping name starts so;\n"
    "         --help, --version\n";

// Exit status 2 marks a bad command line and keeps it apart from 1, which the views return when
// writing to stdout fails.
int usage(const std::string& why) {
  std::cerr << "tavelo-inspect: " << why << "\n" << kUsage;
  return 2;
}

enum OptionId : int { kHelpOption = 1, kVersionOption, kJsonOption, kNameOption, kCountOption };

constexpr option kOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},         {"version", no_argument, nullptr, kVersionOption},
    {"json", no_argument, nullptr, kJsonOption},         {"name", required_argument, nullptr, kNameOption},
    {"count", required_argument, nullptr, kCountOption}, {nullptr, 0, nullptr, 0},
};

// A count of 0 means no limit: the loop then ends only when stdout fails. Each pass reads the
// channels and derives the programs from that same view. Rates need the previous pass, so the
// first print has none (nullptr). For example, count 3 makes three reads and sleeps twice.
int watch(bool json, long count) {
  // Refreshing in place only on a terminal; otherwise each read follows the last.
  const bool terminal = !json && ::isatty(STDOUT_FILENO) == 1;
  std::optional<ChannelsView> before;
  for (long n = 0; count == 0 || n < count; ++n) {
    // The sleep comes only between reads, so --count 1 prints one read and returns at once.
    if (n > 0) std::this_thread::sleep_for(1s);
    ChannelsView now = collectChannels(kBusTimeout);
    const ProgramsView programs = collectPrograms(now);
    const std::map<std::string, Rates> rateMap = before ? rates(*before, now) : std::map<std::string, Rates>{};
    if (json) {
      printChannelsJson(std::cout, now, before ? &rateMap : nullptr);
      printProgramsJson(std::cout, programs);
    } else {
      // Moves the cursor home and clears the screen, so each read replaces the last one.
      if (terminal) std::cout << "\x1b[H\x1b[2J";
      printChannels(std::cout, now, before ? &rateMap : nullptr);
      std::cout << "\n";
      printPrograms(std::cout, programs);
      if (!terminal) std::cout << "\n";
    }
    std::cout.flush();
    // A failed write, such as to a closed pipe, ends the watch with status 1.
    if (!std::cout) return 1;
    // This read is kept only after its rates are computed, so the next pass measures the interval
    // from it.
    before = std::move(now);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string view;
  bool json = false;
  long count = 0;
  std::string namePrefix;
  tavelo::tools::LongOptions options(argc, argv, kOptions, false);
  for (auto step = options.next(); step.kind != tavelo::tools::LongOptions::Step::Kind::End; step = options.next()) {
    using Kind = tavelo::tools::LongOptions::Step::Kind;
    // Only the first bare word names the view. A second operand, or one starting with "-", falls
    // through to the refusal below.
    if (step.kind == Kind::Operand && !step.word.starts_with("-") && view.empty()) {
      view = step.word;
    } else if (step.kind == Kind::Operand || step.kind == Kind::Unknown) {
      return usage("unknown argument '" + std::string(step.word) + "'");
    } else if (step.id == kHelpOption) {
      std::cout << kUsage << kHelp;
      return 0;
    } else if (step.id == kVersionOption) {
      std::cout << "tavelo-inspect " << TAVELO_VERSION << "\n";
      return 0;
    } else if (step.id == kJsonOption) {
      json = true;
    } else if (step.id == kNameOption) {
      // An empty prefix is refused because an empty namePrefix means "no filter" at the checks
      // after the loop and in clean.
      if (step.kind == Kind::MissingValue || *step.value == '\0') {
        return usage("--name takes the start of a mapping name");
      }
      // The prefix is compared with mapping names, which are Windows-1252, so it is converted from
      // the UTF-8 command line.
      namePrefix = tavelo::platform::utf8ToCp1252(step.value);
    } else {
      // This branch is reached only for --count. A missing value, or any text wholeNumber rejects,
      // is refused.
      const std::optional<long> value =
          step.kind == Kind::Option ? tavelo::tools::wholeNumber<long>(step.value, 1, 999'999'999, 9) : std::nullopt;
      if (!value) return usage("--count takes a number above 0");
      count = *value;
    }
  }
  // The cross-checks run after all arguments are read, so options may come before or after the
  // view. count stays 0 only when --count was not given, because the option refuses 0.
  if (view.empty()) return usage("which view?");
  if (count != 0 && view != "watch") return usage("--count is for watch");
  if (!namePrefix.empty() && view != "clean") return usage("--name is for clean");
  if (view == "channels") {
    const ChannelsView channels = collectChannels(kBusTimeout);
    json ? printChannelsJson(std::cout, channels, nullptr) : printChannels(std::cout, channels, nullptr);
  } else if (view == "programs") {
    const ProgramsView programs = collectPrograms(collectChannels(kBusTimeout));
    json ? printProgramsJson(std::cout, programs) : printPrograms(std::cout, programs);
  } else if (view == "watch") {
    return watch(json, count);
  } else if (view == "clean") {
    // The number of removed items is not used. As for the other views, the exit status reflects
    // only whether stdout was written.
    clean(std::cout, std::cerr, json, kBusTimeout, namePrefix);
  } else {
    return usage("unknown view '" + view + "'");
  }
  // Flushing first makes a late write error visible in the stream state tested next.
  std::cout.flush();
  return std::cout ? 0 : 1;
}
