/*
 * Builds a picture of the user's shared-memory channels and the programs around them, prints it as
 * text or as one JSON line, and removes leftovers. collectChannels asks the mapping server over
 * the session bus for its registrations. It reads each user process's /proc maps to learn who maps
 * which /dev/shm object, checks each object's header with checkHeader, and reads each involved
 * process once. collectPrograms joins that view with a process and thread snapshot and the
 * queue-owning threads. rates compares two views taken apart in time, and clean takes a fresh view
 * to unlink objects and queue sockets nobody needs. Names are kept as Windows-1252 and made UTF-8
 * and escaped only when printed.
 */
#include "tools/inspect/inspect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include <tavelo/buffer/global_mem.h>
#include <tavelo/platform/unique_fd.h>
#include "lib/messaging/slot_holders_internal.h"
#include "platform/automation_internal.h"
#include "platform/cp1252.h"
#include "platform/named_mapping_internal.h"
#include "platform/process_snapshot_internal.h"
#include "platform/process_snapshot_proc.h"
#include "platform/sd_bus_ptr.h"
#include "platform/session_bus.h"
#include "platform/sys_io_internal.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::inspect {
namespace {

// The directory both scanned by scanObjects and unlinked from by clean; object files are named
// relative to it.
constexpr const char* kShmDir = "/dev/shm";
// The suffix /proc appends to a mapped file whose name has been removed; such lines name no object
// that can still be opened.
constexpr std::string_view kDeleted = " (deleted)";
// The task list's tables.
constexpr std::size_t kTaskProcesses = 30;
// Only the first 100 snapshot threads are searched for a program's announced thread;
// kTaskProcesses marks the first 30 programs as announced and places the divider in printPrograms.
constexpr std::size_t kTaskThreads = 100;
// Whether the object behind `fd`, a buffer of `totalSize` bytes, carries the
// library's tail (slot_holders.h) whose journal holds a record not yet known
// to be in a log: an error server that ended left it for the next one.
bool journalHoldsRecord(int fd, std::int32_t totalSize) {
  // Every step must succeed for true. Each pread must return its full size, and the journal state
  // is read only after the tail's magic and version match. An object too short for the tail, or a
  // tail of another version, therefore gives false rather than a guess.
  const std::size_t at = messaging::tailOffset(totalSize);
  messaging::TTailHeader head{};
  std::uint32_t state = 0;
  return ::pread(fd, &head, sizeof head, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof head) &&
         head.Magic == messaging::kTailMagic && head.Version == messaging::kTailVersion &&
         ::pread(fd, &state, sizeof state,
                 static_cast<off_t>(at + offsetof(messaging::TBufferTail, Journal) +
                                    offsetof(messaging::TTakeJournal, State))) == static_cast<ssize_t>(sizeof state) &&
         state != static_cast<std::uint32_t>(messaging::TakeState::None);
}
// The start of an error server's buffer name (the error messenger's).
constexpr std::string_view kErrorServerBuffer = "U_ERROR";

using platform::sys::retryOnEintr;
using platform::sys::UniqueFd;
// Keys in the order they are set: the lines read as they always have.
using Json = nlohmann::ordered_json;

// Seconds and nanoseconds folded into one 64-bit count, e.g. 2 s and 500 ns give 2000000500; ctime
// ages in clean are differences of these.
std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

// The whole text must be a positive decimal number: "1234" gives 1234, while "self", "12ab" and
// "0" give nullopt, so non-process entries of /proc are skipped.
std::optional<pid_t> parsePid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// "tavelo-<uid>-": the start of every object file of this user.
// Asked of the kernel once: every object name is compared with it.
const std::string& objectPrefix() {
  // A function-local static, built on the first call; with effective uid 1000 it is
  // "tavelo-1000-".
  static const std::string prefix = "tavelo-" + std::to_string(::geteuid()) + "-";
  return prefix;
}

// The mapping name of an object file ("%XX" undone); the file itself when it
// is not one of the user's.
std::string decodeMappingName(std::string_view file) {
  // Past the prefix, each '%' followed by two hex digits becomes one byte, e.g.
  // "tavelo-1000-A%2FB" gives "A/B". A '%' without two hex digits after it is copied as it stands.
  const std::string& prefix = objectPrefix();
  if (!file.starts_with(prefix)) return std::string(file);
  file.remove_prefix(prefix.size());
  std::string name;
  for (std::size_t i = 0; i < file.size(); ++i) {
    unsigned value = 0;
    if (file[i] == '%' && i + 2 < file.size() + 0 &&
        std::from_chars(file.data() + i + 1, file.data() + i + 3, value, 16).ptr == file.data() + i + 3) {
      name += static_cast<char>(value);
      i += 2;
    } else {
      name += file[i];
    }
  }
  return name;
}

// Empty both on error and when the target fills the whole buffer, since readlink neither
// terminates nor reports truncation; callers treat empty as unknown.
std::string readLink(const std::string& path) {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return {buffer.data(), static_cast<std::size_t>(n)};
}

// Reads the file `path` (relative to `dir`) whole, up to `limit` bytes, into
// `buffer`, and returns what was read. The buffer is kept from call to call:
// its memory is allocated and cleared once, not for every file of /proc.
std::string_view readWhole(int dir, const char* path, std::size_t limit, std::vector<char>& buffer) {
  // With AT_FDCWD the path may be absolute. /proc files report no size, so reading goes on until
  // read returns 0 or an error, or the limit is reached. The returned view points into `buffer`
  // and is valid only until the next call with it.
  const UniqueFd file(::openat(dir, path, O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  constexpr std::size_t kFirstSize = 65536;
  if (buffer.size() < kFirstSize) buffer.resize(kFirstSize);
  std::size_t used = 0;
  while (used < limit) {
    // Grows by doubling: a 100 KiB maps file fills the first 64 KiB, grows the buffer to 128 KiB,
    // then reads the rest.
    if (used == buffer.size()) buffer.resize(buffer.size() * 2);
    // Never asks for more than the limit allows, so a file longer than `limit` is cut there.
    const std::size_t room = std::min(buffer.size(), limit) - used;
    const ssize_t n = retryOnEintr([&] { return ::read(file.get(), buffer.data() + used, room); });
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  return {buffer.data(), used};
}

// The object file named by a /proc path ("/dev/shm/tavelo-1000-x (deleted)"),
// when it is one of the user's.
std::optional<std::string> objectFileOf(std::string_view path, const std::string& prefix) {
  // Only a file directly in /dev/shm with the user's prefix counts. "/dev/shm/tavelo-1000-x" gives
  // "tavelo-1000-x"; a path in a subdirectory or under another prefix gives nullopt.
  constexpr std::string_view shm = "/dev/shm/";
  if (!path.starts_with(shm)) return std::nullopt;
  path.remove_prefix(shm.size());
  if (path.ends_with(kDeleted)) return std::nullopt;  // removed already: no object to show
  if (!path.starts_with(prefix) || path.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// Outside text in a JSON value: Windows-1252 read as UTF-8. The line is
// written with every character past ASCII and every control escaped as \uXXXX
// (jsonLine), so no byte of a name acts on a terminal.
Json jsonText(const std::string& cp1252) { return platform::cp1252ToUtf8(cp1252); }

// Indent -1 keeps the value on one line. ensure_ascii escapes every non-ASCII character, and the
// replace handler substitutes invalid UTF-8 instead of throwing.
void writeJsonLine(std::ostream& out, const Json& value) {
  out << value.dump(-1, ' ', true, Json::error_handler_t::replace) << "\n";
}

// Linear search by mapping name, first match; nullptr when the server listed no such name, as for
// every object when it did not answer.
const RegisteredChannel* registrationOf(const ChannelsView& view, const std::string& mappingName) {
  for (const RegisteredChannel& channel : view.server.channels) {
    if (channel.name == mappingName) return &channel;
  }
  return nullptr;
}

// Linear search of the scanned objects by decoded mapping name; nullptr when a registered channel
// has no file in /dev/shm.
const ObjectInfo* objectOf(const ChannelsView& view, const std::string& mappingName) {
  for (const ObjectInfo& object : view.objects) {
    if (object.mappingName == mappingName) return &object;
  }
  return nullptr;
}

// The return after the switch covers a state value outside the enumerators.
std::string serverText(const ServerAnswer& server) {
  switch (server.state) {
    case ServerState::Answered:
      return "answers";
    case ServerState::NoBus:
      return "no session bus";
    case ServerState::NotRunning:
      return "not running";
    case ServerState::Failed:
      return "failed";
  }
  return "failed";
}

// Null when the header was never read (open failed or the file was replaced). A header that is not
// Valid gives only its state and problem, since counts are filled only for Valid.
Json headerJson(const ObjectInfo& object, const Rates* rate) {
  if (!object.header) return nullptr;
  const HeaderReport& h = *object.header;
  Json json{{"state", stateName(h.state)}};
  if (h.state != HeaderState::Valid) {
    json["problem"] = jsonText(h.problem);
    return json;
  }
  json["itemNumber"] = h.itemNumber;
  json["itemSize"] = h.itemSize;
  json["totalSize"] = h.totalSize;
  json["usedCount"] = h.usedCount;
  json["subscribers"] = h.subscribers;
  json["reserved"] = h.reserved;
  json["sent"] = h.sent;
  json["free"] = h.free;
  if (rate != nullptr) {
    // One decimal, as the table shows them.
    json["sentPerSecond"] = std::round(rate->sent * 10) / 10;
    json["takenPerSecond"] = std::round(rate->taken * 10) / 10;
  }
  return json;
}

// Pid 0 stands for an unknown registrant and gives null. A pid never read into view.processes is
// shown with an empty exe and alive false.
Json processJson(const ChannelsView& view, pid_t pid) {
  if (pid == 0) return nullptr;
  const auto it = view.processes.find(pid);
  const ProcessInfo info = it != view.processes.end() ? it->second : ProcessInfo{pid, {}, false};
  return Json{{"pid", pid}, {"exe", jsonText(info.exe)}, {"alive", info.alive}};
}

// E.g. "1234 prog" for a running process, "1234 prog (GONE)" for one that is a zombie or dead, or
// only "1234" when it was never read.
std::string processText(const ChannelsView& view, pid_t pid) {
  if (pid == 0) return "unknown";
  const auto it = view.processes.find(pid);
  if (it == view.processes.end()) return std::to_string(pid);
  const std::string exe = it->second.exe.empty() ? "?" : displayText(it->second.exe);
  return std::to_string(pid) + " " + exe + (it->second.alive ? "" : " (GONE)");
}

// For a Valid header the line reads like "3 x 10 B  used 3  subs 1  reserved 1  sent 1  free 1",
// with rates appended when known.
std::string headerText(const ObjectInfo* object, const Rates* rate) {
  if (object == nullptr) return "no object in /dev/shm";
  if (!object->header) return "unreadable: " + object->readProblem;
  const HeaderReport& h = *object->header;
  // Only Invalid gets the "INVALID: " prefix; NotLaidOut shows its problem alone.
  if (h.state != HeaderState::Valid) return std::string(h.state == HeaderState::Invalid ? "INVALID: " : "") + h.problem;
  char line[200];
  std::snprintf(line, sizeof line, "%u x %u B  used %u  subs %u  reserved %u  sent %u  free %u", h.itemNumber,
                h.itemSize, h.usedCount, h.subscribers, h.reserved, h.sent, h.free);
  std::string text = line;
  if (rate != nullptr) {
    std::snprintf(line, sizeof line, "  %.1f sent/s  %.1f taken/s", rate->sent, rate->taken);
    text += line;
  }
  return text;
}

// Whether a process is bound to the queue socket at `path`: a datagram
// connect succeeds only then, and fails with ECONNREFUSED for a socket file
// whose program has ended.
enum class SocketState { Live, Stale, Unknown };
// The zeroed address keeps a terminating zero only when the path is shorter than sun_path, so
// longer paths are Unknown. The socket is non-blocking so connect does not wait.
SocketState probeSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return SocketState::Unknown;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!probe) return SocketState::Unknown;
  const int result =
      retryOnEintr([&] { return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address); });
  if (result == 0) return SocketState::Live;
  // Only ECONNREFUSED counts as Stale. Other errors, such as a permission error, give Unknown, and
  // clean keeps such a socket.
  return errno == ECONNREFUSED ? SocketState::Stale : SocketState::Unknown;
}

}  // namespace

namespace {

// The control character of UTF-8 text at `i`: C0 (00-1F), DEL, or a C1
// control (U+0080-U+009F, C2 80-C2 9F: some terminals take U+009B for CSI and
// U+009D for OSC); its number and length in bytes, or nullopt.
std::optional<std::pair<unsigned, std::size_t>> controlAt(std::string_view utf8, std::size_t i) {
  // E.g. ESC gives {0x1B, 1} and C2 9B gives {0x9B, 2}; a lone C2 as the last byte is not a
  // control.
  const auto byte = static_cast<unsigned char>(utf8[i]);
  if (byte < 0x20 || byte == 0x7f) return std::pair<unsigned, std::size_t>{byte, 1};
  if (byte == 0xc2 && i + 1 < utf8.size()) {
    const auto next = static_cast<unsigned char>(utf8[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return std::pair<unsigned, std::size_t>{next, 2};
  }
  return std::nullopt;
}

}  // namespace

// Backslashes are doubled so an escape such as "\x1B" cannot be confused with the same characters
// in the text. Controls become "\xNN" with their number, and every other byte, including
// multi-byte UTF-8, is copied unchanged.
std::string escapeControls(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\\') {
      text += "\\\\";
    } else if (const auto control = controlAt(utf8, i)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", control->first);
      text += escaped;
      // Skips the second byte of a two-byte C1 control; the loop's ++i moves past the first.
      i += control->second - 1;
    } else {
      text += utf8[i];
    }
  }
  return text;
}

// Converts first, then escapes, so the C1 controls that Windows-1252 bytes turn into are caught
// too.
std::string displayText(const std::string& cp1252) { return escapeControls(platform::cp1252ToUtf8(cp1252)); }

// alive stays false when /proc/<pid>/stat cannot be read or parsed, as for a process that has
// ended. The read buffer is a static shared by every call.
ProcessInfo processInfo(pid_t pid) {
  ProcessInfo info{pid, {}, false};
  const std::string dir = "/proc/" + std::to_string(pid);
  static std::vector<char> buffer;
  const std::string_view stat = readWhole(AT_FDCWD, (dir + "/stat").c_str(), 4096, buffer);
  // "pid (comm) S ...": the state follows the last ')'.
  const std::size_t close = stat.rfind(')');
  // Needs ") S" after the last ')': the state letter sits two bytes past it.
  if (close == std::string::npos || close + 2 >= stat.size()) return info;
  const char state = stat[close + 2];
  // Z (zombie) and X (dead) are the states of a process that has ended.
  info.alive = state != 'Z' && state != 'X';
  const std::string link = readLink(dir + "/exe");
  if (!link.empty()) {
    info.exe = platform::exeNameFromLink(link);
  } else {
    // When the exe link cannot be read, the name between the first '(' and the last ')' of stat is
    // used instead.
    info.exe = platform::utf8ToCp1252(stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  return info;
}

// NoBus is reported without trying to connect when the session bus address is unset or empty.
ServerAnswer listChannels(std::chrono::milliseconds timeout) {
  ServerAnswer answer;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    answer.state = ServerState::NoBus;
    answer.detail = "DBUS_SESSION_BUS_ADDRESS is not set";
    return answer;
  }
  try {
    platform::Result<platform::SessionBus> bus = platform::openSessionBus(timeout);
    if (!bus) {
      answer.state = ServerState::NoBus;
      answer.detail = bus.error().text;
      return answer;
    }
    const std::optional<platform::AutomationAddress> hub = platform::automationAddress("KorvaneHub");
    platform::SdBusPtr<sd_bus_message> call;
    // Builds the ListChannels call to the hub's automation address; each later step runs only
    // while r stays non-negative.
    int r = sd_bus_message_new_method_call(bus->get(), call.out(), hub->busName.c_str(), hub->objectPath.c_str(),
                                           hub->interfaceName.c_str(), "ListChannels");
    // Looking must not start the server: a server that is not running is a
    // state to show.
    if (r >= 0) r = sd_bus_message_set_auto_start(call.get(), 0);
    platform::SdBusError busError;
    platform::SdBusPtr<sd_bus_message> reply;
    if (r >= 0)
      r = sd_bus_call(bus->get(), call.get(), platform::toBusMicroseconds(timeout), busError.get(), reply.out());
    if (r < 0) {
      // Unknown-service and no-owner errors mean nobody holds the name, so NotRunning; any other
      // failure is Failed.
      const bool absent = sd_bus_error_has_name(busError.get(), SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                          sd_bus_error_has_name(busError.get(), SD_BUS_ERROR_NAME_HAS_NO_OWNER);
      answer.state = absent ? ServerState::NotRunning : ServerState::Failed;
      // The bus error's text is preferred; when the error carries none, the errno text of the
      // negative return is used.
      answer.detail = busError->message != nullptr ? busError->message : std::strerror(-r);
      return answer;
    }
    // The reply is an array of (handle, name, size, pid) structures, read one at a time until the
    // array ends.
    r = sd_bus_message_enter_container(reply.get(), 'a', "(isiu)");
    while (r >= 0) {
      std::int32_t handle = 0;
      const char* name = nullptr;
      std::int32_t size = 0;
      std::uint32_t pid = 0;
      r = sd_bus_message_read(reply.get(), "(isiu)", &handle, &name, &size, &pid);
      // A read returning 0 marks the end of the array, and leaves r at 0 so the shape check below
      // passes.
      if (r <= 0) break;
      answer.channels.push_back({handle, platform::utf8ToCp1252(name), size, static_cast<pid_t>(pid)});
    }
    // A negative r comes from entering the array or reading an entry of another signature;
    // channels read before it are kept but the state is Failed.
    if (r < 0) {
      answer.state = ServerState::Failed;
      answer.detail = "the server's answer has another shape: " + std::string(std::strerror(-r));
      return answer;
    }
    answer.state = ServerState::Answered;
  } catch (const std::exception& e) {
    answer.state = ServerState::Failed;
    answer.detail = e.what();
  }
  return answer;
}

// Holdings come only from processes whose /proc directory the user owns. byFile lists pids sorted
// ascending, and byPid lists each process's files in name order. A process whose maps reads empty
// is counted in unreadable.
Holdings scanHoldings() {
  Holdings holdings;
  const std::string& prefix = objectPrefix();
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr) return holdings;
  const int procFd = ::dirfd(proc);
  const uid_t uid = ::geteuid();
  std::vector<char> buffer;  // one for all the processes' maps
  while (const dirent* entry = ::readdir(proc)) {
    const std::optional<pid_t> pid = parsePid(entry->d_name);
    if (!pid) continue;
    struct stat st {};
    // The owner of /proc/<pid> is the process's owner; other users' processes are skipped.
    if (::fstatat(procFd, entry->d_name, &st, 0) != 0 || st.st_uid != uid) continue;
    std::set<std::string> held;
    const std::string mapsPath = std::string(entry->d_name) + "/maps";
    // Up to 64 MiB of maps per process, read into one buffer shared by all of them.
    const std::string_view maps = readWhole(procFd, mapsPath.c_str(), std::size_t{64} << 20, buffer);
    // Empty maps means the process ended, could not be read, or mapped nothing; the scan below
    // then finds nothing.
    if (maps.empty()) {
      ++holdings.unreadable;
    }
    std::size_t at = 0;
    while (at < maps.size()) {
      std::size_t end = maps.find('\n', at);
      if (end == std::string::npos) end = maps.size();
      const std::string_view line(maps.data() + at, end - at);
      at = end + 1;
      // The path starts at the first '/'; anonymous mappings have none. The set keeps a file
      // mapped in several ranges once.
      const std::size_t path = line.find('/');
      if (path == std::string_view::npos) continue;
      if (auto file = objectFileOf(line.substr(path), prefix)) held.insert(std::move(*file));
    }
    for (const std::string& file : held) {
      holdings.byFile[file].push_back(*pid);
      holdings.byPid[*pid].push_back(file);
    }
  }
  ::closedir(proc);
  // readdir gives no order, so pid lists are sorted for stable output.
  for (auto& [file, pids] : holdings.byFile) std::sort(pids.begin(), pids.end());
  return holdings;
}

// Each user file in /dev/shm gives one ObjectInfo, even when it cannot be opened, with its
// holders, size, ctime and checked header. The list is sorted by file name.
std::vector<ObjectInfo> scanObjects(const Holdings& holdings) {
  std::vector<ObjectInfo> objects;
  const std::string& prefix = objectPrefix();
  DIR* const shm = ::opendir(kShmDir);
  if (shm == nullptr) return objects;
  const int shmFd = ::dirfd(shm);
  const uid_t uid = ::geteuid();
  while (const dirent* entry = ::readdir(shm)) {
    const std::string_view file = entry->d_name;
    if (!file.starts_with(prefix)) continue;
    // Another user's object is never opened, whatever its name says; nor
    // anything but a plain file (a link could lead anywhere).
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW stats the link itself, so a link fails the regular-file test.
    if (::fstatat(shmFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) {
      continue;
    }
    ObjectInfo object;
    object.file = file;
    object.mappingName = decodeMappingName(file);
    if (const auto it = holdings.byFile.find(object.file); it != holdings.byFile.end()) object.holders = it->second;
    // O_NOFOLLOW refuses a link put in place since the stat. O_NONBLOCK and O_NOCTTY keep the open
    // from waiting on a fifo or taking a terminal.
    const UniqueFd fd(::openat(shmFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Asked again of the descriptor: the name may have been replaced between.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) {
      // errno still holds openat's error when the descriptor is invalid.
      object.readProblem = !fd ? std::strerror(errno) : "replaced while read";
      objects.push_back(std::move(object));
      continue;
    }
    object.size = static_cast<std::uint64_t>(st.st_size);
    object.changedAtNs = nanoseconds(st.st_ctim);
    // At most kHeaderSize bytes are read; a smaller object gives a shorter span, and checkHeader
    // judges it against the size.
    std::vector<std::byte> bytes(std::min<std::uint64_t>(object.size, buffer::kHeaderSize));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = retryOnEintr(
          [&] { return ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done)); });
      if (n <= 0) break;  // shrunk meanwhile: what was read is all there is
      done += static_cast<std::size_t>(n);
    }
    // The span handed to checkHeader is exactly what was read.
    bytes.resize(done);
    object.header = checkHeader(bytes, object.size);
    // The journal is looked at only for error-server buffers whose header is Valid, so totalSize,
    // from which the tail offset is derived, has passed the header checks.
    if (object.header->state == HeaderState::Valid && object.mappingName.starts_with(kErrorServerBuffer)) {
      object.recordInHand = journalHoldsRecord(fd.get(), object.header->totalSize);
    }
    objects.push_back(std::move(object));
  }
  ::closedir(shm);
  // Sorted by file name, so output order does not depend on readdir.
  std::sort(objects.begin(), objects.end(), [](const ObjectInfo& a, const ObjectInfo& b) { return a.file < b.file; });
  return objects;
}

// The server is asked first, then /proc and /dev/shm are read. The time stamp is taken after the
// scans and is what rates measures intervals with.
ChannelsView collectChannels(std::chrono::milliseconds timeout) {
  ChannelsView view;
  view.server = listChannels(timeout);
  const Holdings holdings = scanHoldings();
  view.objects = scanObjects(holdings);
  view.at = std::chrono::steady_clock::now();
  // Each process read once, however many objects it maps.
  auto noteProcess = [&view](pid_t pid) {
    // The contains check makes a process shared by many objects read only once.
    if (!view.processes.contains(pid)) view.processes.emplace(pid, processInfo(pid));
  };
  for (const RegisteredChannel& channel : view.server.channels) {
    if (channel.registrantPid != 0) noteProcess(channel.registrantPid);
  }
  for (const ObjectInfo& object : view.objects) {
    for (const pid_t pid : object.holders) noteProcess(pid);
  }
  return view;
}

// One entry per snapshot process, in snapshot order. The snapshot's kInvalidSnapshot return sets
// snapshotFailed and gives no programs.
ProgramsView collectPrograms(const ChannelsView& channels) {
  ProgramsView view;
  const platform::SnapshotHandle snapshot = platform::CreateToolhelp32Snapshot(platform::kSnapAll, 0);
  if (snapshot == platform::kInvalidSnapshot) {
    view.snapshotFailed = true;
    return view;
  }
  // As the task list reads it: the first 100 threads, the first 30 processes.
  std::vector<platform::THREADENTRY32> threads;
  std::map<std::uint32_t, std::vector<std::uint32_t>> threadsOf;
  platform::THREADENTRY32 thread{};
  thread.dwSize = sizeof thread;
  for (bool ok = platform::Thread32First(snapshot, &thread); ok; ok = platform::Thread32Next(snapshot, &thread)) {
    // Threads beyond the first 100 are still recorded per owner, so ownsQueue sees them even when
    // the announced thread search does not.
    if (threads.size() < kTaskThreads) threads.push_back(thread);
    threadsOf[thread.th32OwnerProcessID].push_back(thread.th32ThreadID);
  }
  const std::vector<platform::ThreadId> queueThreads = platform::queueOwnerThreads();
  const std::set<platform::ThreadId> queues(queueThreads.begin(), queueThreads.end());
  // Links are rebuilt from the channel view's objects, by mapping name rather than file name.
  Holdings holdings;
  for (const ObjectInfo& object : channels.objects) {
    for (const pid_t pid : object.holders) holdings.byPid[pid].push_back(object.mappingName);
  }
  platform::PROCESSENTRY32 process{};
  process.dwSize = sizeof process;
  for (bool ok = platform::Process32First(snapshot, &process); ok; ok = platform::Process32Next(snapshot, &process)) {
    ProgramEntry entry;
    entry.pid = static_cast<pid_t>(process.th32ProcessID);
    entry.exe = process.szExeFile;
    // Announced means among the first 30 processes of the snapshot.
    entry.announced = view.programs.size() < kTaskProcesses;
    // The announced thread is the process's first thread among the first 100; 0 when none is
    // there.
    for (const platform::THREADENTRY32& t : threads) {
      if (t.th32OwnerProcessID == process.th32ProcessID) {
        entry.thread = t.th32ThreadID;
        break;
      }
    }
    // ownsQueue is true when any thread of the process owns a queue.
    for (const std::uint32_t tid : threadsOf[process.th32ProcessID]) entry.ownsQueue |= queues.contains(tid);
    if (const auto it = holdings.byPid.find(entry.pid); it != holdings.byPid.end()) entry.linked = it->second;
    for (const RegisteredChannel& channel : channels.server.channels) {
      if (channel.registrantPid == entry.pid) entry.registered.push_back(channel.handle);
    }
    view.programs.push_back(std::move(entry));
  }
  // The snapshot is closed on the success path; the failure path above returned before opening
  // anything.
  platform::CloseHandle(snapshot);
  return view;
}

// Rates are given only for files whose header is Valid in both views, keyed by file name. E.g. 5
// items sent between reads 2.0 s apart give 2.5 sent/s. A zero or negative interval gives an empty
// map.
std::map<std::string, Rates> rates(const ChannelsView& before, const ChannelsView& after) {
  std::map<std::string, Rates> result;
  const double seconds = std::chrono::duration<double>(after.at - before.at).count();
  if (seconds <= 0) return result;
  for (const ObjectInfo& now : after.objects) {
    if (!now.header || now.header->state != HeaderState::Valid) continue;
    for (const ObjectInfo& then : before.objects) {
      if (then.file != now.file || !then.header || then.header->state != HeaderState::Valid) continue;
      const SlotChanges changes = slotChanges(then.header->slots, now.header->slots);
      result[now.file] = {changes.sent / seconds, changes.taken / seconds};
    }
  }
  return result;
}

// Registered channels come first, each matched to its object; then objects the server did not
// list.
void printChannels(std::ostream& out, const ChannelsView& view, const std::map<std::string, Rates>* rateMap) {
  auto rateOf = [&](const ObjectInfo* object) -> const Rates* {
    if (rateMap == nullptr || object == nullptr) return nullptr;
    const auto it = rateMap->find(object->file);
    return it == rateMap->end() ? nullptr : &it->second;
  };
  auto holdersText = [&](const ObjectInfo* object) {
    if (object == nullptr || object->holders.empty()) return std::string("nobody");
    std::string text;
    for (std::size_t i = 0; i < object->holders.size(); ++i) {
      text += (i ? ", " : "") + processText(view, object->holders[i]);
    }
    return text;
  };
  out << "mapping server: " << serverText(view.server);
  if (!view.server.detail.empty()) out << " (" << escapeControls(view.server.detail) << ")";
  if (view.server.state == ServerState::Answered) {
    // The channel count is shown only when the server answered.
    out << ", " << view.server.channels.size() << (view.server.channels.size() == 1 ? " channel" : " channels");
  }
  out << "\n";
  for (const RegisteredChannel& channel : view.server.channels) {
    const ObjectInfo* object = objectOf(view, channel.name);
    out << "\nCHANNEL " << channel.handle << "  " << displayText(channel.name) << "  " << channel.size << " bytes\n";
    out << "  registered by " << processText(view, channel.registrantPid) << "\n";
    out << "  buffer        " << headerText(object, rateOf(object));
    // FULL is shown only for a Valid header with no free slot.
    if (object != nullptr && object->header && object->header->state == HeaderState::Valid &&
        object->header->free == 0) {
      out << "  FULL: no item for an emitter";
    }
    out << "\n  mapped by     " << holdersText(object) << "\n";
  }
  for (const ObjectInfo& object : view.objects) {
    // Objects matched to a registration were printed above.
    if (registrationOf(view, object.mappingName) != nullptr) continue;
    out << "\nOBJECT NOT REGISTERED  " << displayText(object.mappingName) << "  " << object.size << " bytes\n";
    out << "  buffer        " << (object.header ? headerText(&object, rateOf(&object)) : "(not read)")
        << "\n  mapped by     " << holdersText(&object) << "\n";
  }
}

// One JSON line with the same content as printChannels; channel and unregistered arrays follow the
// server's and the scan's order.
void printChannelsJson(std::ostream& out, const ChannelsView& view, const std::map<std::string, Rates>* rateMap) {
  auto rateOf = [&](const ObjectInfo& object) -> const Rates* {
    if (rateMap == nullptr) return nullptr;
    const auto it = rateMap->find(object.file);
    return it == rateMap->end() ? nullptr : &it->second;
  };
  auto objectJson = [&](const ObjectInfo& object) {
    Json json{{"file", jsonText(object.file)},
              {"size", object.size},
              {"holders", object.holders},
              {"header", headerJson(object, rateOf(object))}};
    if (!object.readProblem.empty()) json["problem"] = jsonText(object.readProblem);
    return json;
  };
  // Ordered JSON keeps the keys in the order set here.
  Json json{{"view", "channels"}, {"server", serverText(view.server)}};
  if (!view.server.detail.empty()) json["serverDetail"] = jsonText(view.server.detail);
  Json channels = Json::array();
  for (const RegisteredChannel& channel : view.server.channels) {
    const ObjectInfo* object = objectOf(view, channel.name);
    channels.push_back(Json{{"handle", channel.handle},
                            {"name", jsonText(channel.name)},
                            {"size", channel.size},
                            {"registrant", processJson(view, channel.registrantPid)},
                            {"object", object != nullptr ? objectJson(*object) : Json(nullptr)}});
  }
  json["channels"] = std::move(channels);
  Json unregistered = Json::array();
  for (const ObjectInfo& object : view.objects) {
    if (registrationOf(view, object.mappingName) != nullptr) continue;
    unregistered.push_back(Json{{"name", jsonText(object.mappingName)}, {"object", objectJson(object)}});
  }
  json["unregistered"] = std::move(unregistered);
  writeJsonLine(out, json);
}

// Programs are printed in snapshot order, with a divider after the 30th. Names are padded to 20
// columns and never cut.
void printPrograms(std::ostream& out, const ProgramsView& view) {
  if (view.snapshotFailed) {
    out << "the processes cannot be listed (/proc)\n";
    return;
  }
  out << "PROGRAMS  (those the task list would announce to, in its order; it takes 30)\n";
  out << "     pid  thread  queue  name                 linked to\n";
  std::size_t index = 0;
  for (const ProgramEntry& p : view.programs) {
    // index is incremented after the compare, so the divider comes just before the 31st program.
    if (index++ == kTaskProcesses) out << "  -- beyond the task list's 30: never announced to --\n";
    char line[96];
    std::snprintf(line, sizeof line, "  %6d  %6u  %-5s  ", static_cast<int>(p.pid), p.thread,
                  p.ownsQueue ? "yes" : "no");
    std::string name = displayText(p.exe);
    // resize with the larger length pads short names with spaces and leaves long ones whole.
    name.resize(std::max<std::size_t>(name.size(), 20), ' ');
    out << line << name << " ";
    // A program with a queue but no mapped buffer is marked as not linked.
    if (p.linked.empty()) out << (p.ownsQueue ? "- (not linked)" : "-");
    for (std::size_t i = 0; i < p.linked.size(); ++i) out << (i ? ", " : "") << displayText(p.linked[i]);
    if (!p.registered.empty()) out << " (registered it)";
    out << "\n";
  }
  out << "Linked to: the buffers a program maps, read from /proc; it cannot be seen from\n"
         "outside which kind an emitter waits for, nor whether it counts itself linked.\n";
}

// When the snapshot failed, listed is false and the programs array is empty.
void printProgramsJson(std::ostream& out, const ProgramsView& view) {
  Json programs = Json::array();
  for (const ProgramEntry& p : view.programs) {
    Json linked = Json::array();
    for (const std::string& name : p.linked) linked.push_back(jsonText(name));
    programs.push_back(Json{{"pid", p.pid},
                            {"exe", jsonText(p.exe)},
                            {"thread", p.thread},
                            {"queue", p.ownsQueue},
                            {"announced", p.announced},
                            {"linked", std::move(linked)},
                            {"registered", p.registered}});
  }
  writeJsonLine(out, Json{{"view", "programs"}, {"listed", !view.snapshotFailed}, {"programs", std::move(programs)}});
}

// Returns how many objects and sockets were removed. Objects matching namePrefix are kept when
// someone maps them, when their registrant runs, when younger than kFreshObject, or when an error
// server's buffer still holds a record or sent items. Every other object is unlinked.
std::size_t clean(std::ostream& out, std::ostream& err, bool json, std::chrono::milliseconds timeout,
                  const std::string& namePrefix) {
  const ChannelsView view = collectChannels(timeout);
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> kept;  // what, why
  auto liveRegistrant = [&](const ObjectInfo& object) -> pid_t {
    const RegisteredChannel* channel = registrationOf(view, object.mappingName);
    if (channel == nullptr || channel->registrantPid == 0) return 0;
    const auto it = view.processes.find(channel->registrantPid);
    return it != view.processes.end() && it->second.alive ? channel->registrantPid : 0;
  };
  // Ages in nanoseconds: an object made 1.9 s ago is still fresh.
  timespec clock{};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  // Realtime clock, the same clock as the ctime it is compared with.
  const std::int64_t now = nanoseconds(clock);
  for (const ObjectInfo& object : view.objects) {
    if (!object.mappingName.starts_with(namePrefix)) continue;
    // Windows-1252, as every name kept here; made fit for the terminal or
    // JSON only when printed.
    const std::string& shown = object.mappingName;
    if (!object.holders.empty()) {
      kept.emplace_back(shown, "in use by pid " + std::to_string(object.holders.front()));
      continue;
    }
    if (const pid_t pid = liveRegistrant(object)) {
      kept.emplace_back(shown, "its registrant " + std::to_string(pid) + " runs");
      continue;
    }
    // Age from the object's ctime; an object younger than kFreshObject may be between creation and
    // its first mapping.
    if (now - object.changedAtNs < std::chrono::nanoseconds(kFreshObject).count()) {
      kept.emplace_back(shown, "just made");
      continue;
    }
    if (object.mappingName.starts_with(kErrorServerBuffer) && object.recordInHand) {
      // An error server's buffer whose journal holds a record: the next
      // error server takes it, and the sent items, and removes the buffer.
      kept.emplace_back(shown, "left for the next error server");
      continue;
    } else if (object.mappingName.starts_with(kErrorServerBuffer) && object.header &&
               object.header->state == HeaderState::Valid && object.header->sent > 0) {
      // Records of an error server that ended: the next one takes them into
      // its log. Items of any other receiver have nobody to take them.
      kept.emplace_back(shown, std::to_string(object.header->sent) + " sent items wait for a receiver");
      continue;
    }
    // Unlinked by its file name in /dev/shm. ENOENT means it is already gone and is not reported
    // as an error.
    if (::unlink((std::string(kShmDir) + "/" + object.file).c_str()) == 0) {
      removed.push_back("object " + shown);
    } else if (errno != ENOENT) {
      err << "tavelo-inspect: cannot remove " << displayText(object.file) << ": " << std::strerror(errno) << "\n";
    }
  }
  // Queue sockets that no program listens on any more.
  const std::string queueDir = platform::ownQueueDirectory();
  // Sockets are cleaned only when no name prefix was given; otherwise the block is skipped.
  if (DIR* const dir = namePrefix.empty() ? ::opendir(queueDir.c_str()) : nullptr) {
    const uid_t uid = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (!name.starts_with("msgq-")) continue;
      const std::string path = queueDir + "/" + std::string(name);
      struct stat st {};
      // lstat does not follow a link; only a socket file owned by the user is considered.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid) continue;
      // Only Stale sockets are removed: Live ones have a listener, and Unknown ones are kept.
      if (probeSocket(path) != SocketState::Stale) continue;
      if (::unlink(path.c_str()) == 0) removed.push_back("queue " + platform::utf8ToCp1252(path));
    }
    ::closedir(dir);
  }
  if (json) {
    Json removedJson = Json::array();
    for (const std::string& what : removed) removedJson.push_back(jsonText(what));
    Json keptJson = Json::array();
    for (const auto& [what, why] : kept) keptJson.push_back(Json{{"name", jsonText(what)}, {"why", jsonText(why)}});
    writeJsonLine(out, Json{{"view", "clean"}, {"removed", std::move(removedJson)}, {"kept", std::move(keptJson)}});
  } else {
    for (const std::string& what : removed) out << "removed " << displayText(what) << "\n";
    for (const auto& [what, why] : kept) out << "kept " << displayText(what) << ": " << displayText(why) << "\n";
    // The text form says so when nothing was removed; the JSON form shows an empty array instead.
    if (removed.empty()) out << "nothing to remove\n";
  }
  return removed.size();
}

}  // namespace tavelo::inspect
