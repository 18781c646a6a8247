#pragma once
// tavelo-inspect's views: what the mapping server has registered, the
// buffers behind the names, the programs the task list would announce to, and
// the user's leftovers. Everything is read from outside: the mapping server's
// ListChannels over the session bus, /dev/shm, /proc and the user's queue
// directory. Only clean() changes anything.
//
// Objects are the user's shared-memory objects, "/dev/shm/tavelo-<uid>-..."
// (named_mapping.h). One of another user is never opened, and an object is
// never mapped: its first 8818 bytes at most are read with pread on a
// read-only descriptor after fstat, so nothing past its real size is read
// and a peer shrinking it cannot crash the inspector.
//
// Nothing here throws; failures are reported in the results.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/inspect/header_check.h"

namespace tavelo::inspect {

// A process as /proc shows it now.
struct ProcessInfo {
  pid_t pid = 0;
  std::string exe;     // Windows-1252; empty when it cannot be read
  bool alive = false;  // runs (not ended, not a zombie)
};
ProcessInfo processInfo(pid_t pid);

struct RegisteredChannel {
  std::int32_t handle = 0;
  std::string name;  // the mapping name, Windows-1252
  std::int32_t size = 0;
  pid_t registrantPid = 0;  // as the bus daemon told the server; 0: unknown
};

enum class ServerState { Answered, NoBus, NotRunning, Failed };
struct ServerAnswer {
  ServerState state = ServerState::Failed;
  std::string detail;  // why it did not answer
  std::vector<RegisteredChannel> channels;
};
// Asks the mapping server on the session bus for its table, within `timeout`.
// A server that is not running is not started for this.
ServerAnswer listChannels(std::chrono::milliseconds timeout);

// One shared-memory object of the user's.
struct ObjectInfo {
  std::string file;         // in /dev/shm: "tavelo-1000-U_ERRORVGErrMsg"
  std::string mappingName;  // decoded, Windows-1252: "U_ERRORVGErrMsg"
  std::uint64_t size = 0;
  std::int64_t changedAtNs = 0;        // st_ctim in nanoseconds: made or resized then
  std::optional<HeaderReport> header;  // nullopt: could not be read
  std::string readProblem;
  std::vector<pid_t> holders;  // the user's processes that map it
  bool recordInHand = false;   // an error server's journal in its tail holds a record
};

// Which processes of the user map which objects: from /proc/PID/maps of every
// process of the user's. (The library keeps a view of every buffer it made or
// linked to until it ends, so a program using an object maps it.)
struct Holdings {
  std::map<std::string, std::vector<pid_t>> byFile;  // object file -> pids
  std::map<pid_t, std::vector<std::string>> byPid;
  std::size_t unreadable = 0;  // processes of the user's whose maps could not be read
};
Holdings scanHoldings();

// Every object of the user's, by file name.
std::vector<ObjectInfo> scanObjects(const Holdings& holdings);

struct ChannelsView {
  ServerAnswer server;
  std::vector<ObjectInfo> objects;
  std::map<pid_t, ProcessInfo> processes;  // registrants and holders
  std::chrono::steady_clock::time_point at;
};
ChannelsView collectChannels(std::chrono::milliseconds timeout);

struct ProgramEntry {
  pid_t pid = 0;
  std::string exe;           // Windows-1252
  std::uint32_t thread = 0;  // the thread the task list takes; 0: none within its 100
  bool ownsQueue = false;
  bool announced = false;                // within the task list's 30
  std::vector<std::string> linked;       // mapping names of the objects it maps
  std::vector<std::int32_t> registered;  // handles it registered
};
struct ProgramsView {
  std::vector<ProgramEntry> programs;
  bool snapshotFailed = false;
};
ProgramsView collectPrograms(const ChannelsView& channels);

// Per-second rates of items sent and taken for each object, between two reads.
struct Rates {
  double sent = 0;
  double taken = 0;
};
std::map<std::string, Rates> rates(const ChannelsView& before, const ChannelsView& after);

void printChannels(std::ostream& out, const ChannelsView& view, const std::map<std::string, Rates>* rates);
void printPrograms(std::ostream& out, const ProgramsView& view);
// One JSON object on one line each.
void printChannelsJson(std::ostream& out, const ChannelsView& view, const std::map<std::string, Rates>* rates);
void printProgramsJson(std::ostream& out, const ProgramsView& view);

// Removes the user's objects and queue sockets whose creator is gone and
// says on `out` what it removed and what it kept; `json` prints one object.
// An object stays while a process of the user's maps it, while the process
// that registered it runs, while an error server's buffer ("U_ERROR...")
// holds sent items or has its journal next to it (the next error server
// takes them into its log), and for kFreshObject after it was made (its creator may
// not have mapped it yet); an error server's journal stays with its buffer. A
// queue socket goes when no process listens on it any more. With a
// `namePrefix` (Windows-1252), only objects whose mapping name starts with it
// are looked at, and no queue. Returns how many it removed.
inline constexpr std::chrono::seconds kFreshObject{2};
std::size_t clean(std::ostream& out, std::ostream& err, bool json, std::chrono::milliseconds timeout,
                  const std::string& namePrefix);

// Outside text for a terminal: UTF-8 `utf8` with every control character (C0,
// DEL, C1) written as \xNN and the backslash as \\, so no escape sequence or
// line break of a name reaches the terminal.
//   "a\x1b]0;t\x07\nCHANNEL 99" -> "a\\x1B]0;t\\x07\\x0ACHANNEL 99"
std::string escapeControls(std::string_view utf8);
// The same for Windows-1252 text (its undefined bytes are C1 controls).
std::string displayText(const std::string& cp1252);

}  // namespace tavelo::inspect
