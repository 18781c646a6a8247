#include "platform/process_snapshot_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>

#include <tavelo/platform/unique_fd.h>
#include "platform/cp1252.h"
#include "platform/executable_name.h"
#include "platform/sys_io_internal.h"
#include "platform/thread_messages_internal.h"

namespace tavelo::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

using sys::retryOnEintr;
using sys::UniqueFd;

// Closes a directory stream at the end of a scope.
struct Dir {
  DIR* dir = nullptr;
  explicit Dir(DIR* value) : dir(value) {}
  ~Dir() {
    if (dir != nullptr) ::closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

// A /proc entry name that is a process or thread id.
std::optional<std::uint32_t> parseId(std::string_view name) {
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error != std::errc{} || end != name.data() + name.size() || id == 0) return std::nullopt;
  return id;
}

// Reads a small /proc file of the process directory whole (up to the buffer's
// size); empty when it cannot be read.
template <std::size_t N>
std::string_view readSmallFile(int dirFd, const char* name, std::array<char, N>& buffer) {
  const UniqueFd file(::openat(dirFd, name, O_RDONLY | O_CLOEXEC));
  if (!file) return {};
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = retryOnEintr([&] { return ::read(file.get(), buffer.data() + done, buffer.size() - done); });
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {buffer.data(), done};
}

// The text after "key:" on its line of a status file, without leading blanks.
std::string_view statusField(std::string_view status, std::string_view key) {
  std::size_t at = 0;
  while (at < status.size()) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string_view line = status.substr(at, end - at);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      const std::string_view value = line.substr(key.size() + 1);
      const std::size_t first = value.find_first_not_of(" \t");
      return first == std::string_view::npos ? std::string_view{} : value.substr(first);
    }
    at = end + 1;
  }
  return {};
}

std::optional<std::uint32_t> leadingNumber(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

struct Status {
  std::uint32_t realUid = 0;
  std::uint32_t parentProcessId = 0;
  std::uint32_t processId = 0;  // Tgid: the process a thread belongs to
  bool zombie = false;
};

std::optional<Status> readStatus(int dirFd) {
  std::array<char, 4096> buffer;
  const std::string_view status = readSmallFile(dirFd, "status", buffer);
  const std::optional<std::uint32_t> uid = leadingNumber(statusField(status, "Uid"));  // real uid first
  const std::string_view state = statusField(status, "State");
  if (!uid || state.empty()) return std::nullopt;
  Status result;
  result.realUid = *uid;
  result.parentProcessId = leadingNumber(statusField(status, "PPid")).value_or(0);
  result.processId = leadingNumber(statusField(status, "Tgid")).value_or(0);
  result.zombie = state.front() == 'Z' || state.front() == 'X';
  return result;
}

std::vector<std::uint32_t> readThreadIds(int dirFd) {
  std::vector<std::uint32_t> ids;
  UniqueFd taskFd(::openat(dirFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!taskFd) return ids;
  const Dir tasks(::fdopendir(taskFd.get()));
  if (tasks.dir == nullptr) return ids;
  static_cast<void>(taskFd.release());  // the stream closes it now
  while (const dirent* entry = ::readdir(tasks.dir)) {
    if (const auto id = parseId(entry->d_name)) ids.push_back(*id);
  }
  return ids;
}

// The executable's file name, else the command name; nullopt when neither can
// be read (the process has gone).
std::optional<std::string> readName(int dirFd) {
  std::array<char, 4096> link;
  const ssize_t n = ::readlinkat(dirFd, "exe", link.data(), link.size());
  if (n > 0 && static_cast<std::size_t>(n) < link.size()) {
    std::string name = exeNameFromLink({link.data(), static_cast<std::size_t>(n)});
    if (!name.empty()) return name;
  }
  std::array<char, 64> comm;
  std::string_view command = readSmallFile(dirFd, "comm", comm);
  if (command.ends_with('\n')) command.remove_suffix(1);
  if (command.empty()) return std::nullopt;
  return utf8ToCp1252(command);
}

// The user's processes that have a queue open, each with its queue's thread:
// the threads named by the queue sockets, where such a thread still lives in a
// process of `uid` (a socket left by a program that has ended names a thread
// that is gone, or, rarely, one of another program, which the scan drops again
// unless that program lists the thread).
std::map<std::uint32_t, std::uint32_t> queueOwners(uid_t uid) {
  std::map<std::uint32_t, std::uint32_t> owners;
  for (const ThreadId thread : queueOwnerThreads()) {
    // /proc/<tid> opens for any thread, listed or not.
    const std::string path = "/proc/" + std::to_string(thread);
    const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;
    const std::optional<Status> status = readStatus(dir.get());
    if (!status || status->realUid != uid || status->zombie || status->processId == 0) continue;
    owners.emplace(status->processId, thread);  // the lowest thread id of a process wins
  }
  return owners;
}

}  // namespace

std::string exeNameFromLink(std::string_view linkTarget) {
  if (linkTarget.ends_with(kDeletedSuffix)) linkTarget.remove_suffix(kDeletedSuffix.size());
  return utf8ToCp1252(fileNamePart(linkTarget));
}

Result<std::vector<OfferedProcess>> ProcProcessSnapshots::take() {
  try {
    return scanProc();
  } catch (...) {
    return SysError::fromErrno(ENOMEM);
  }
}

Result<std::vector<OfferedProcess>> ProcProcessSnapshots::scanProc() {
  const Dir proc(::opendir("/proc"));
  if (proc.dir == nullptr) return SysError::withContext(errno, "cannot list /proc");
  const pid_t ownSession = ::getsid(0);
  const uid_t ownUid = ::getuid();
  const std::map<std::uint32_t, std::uint32_t> owners = queueOwners(ownUid);
  std::vector<OfferedProcess> offered;
  while (const dirent* entry = ::readdir(proc.dir)) {
    const std::optional<std::uint32_t> pid = parseId(entry->d_name);
    if (!pid) continue;
    const auto owner = owners.find(*pid);
    const bool ownsQueue = owner != owners.end();
    // A cheap filter first: getsid fails (-1) for a process that has gone.
    if (!ownsQueue && ::getsid(static_cast<pid_t>(*pid)) != ownSession) continue;
    const UniqueFd dir(::openat(::dirfd(proc.dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;
    // Asked again once the directory is held: the reads below succeed only
    // while that process lives, so this answer is about the same process even
    // if the id was reused before the directory was opened.
    if (!ownsQueue && ::getsid(static_cast<pid_t>(*pid)) != ownSession) continue;
    const std::optional<Status> status = readStatus(dir.get());
    if (!status || status->realUid != ownUid || status->zombie) continue;
    std::vector<std::uint32_t> threads = readThreadIds(dir.get());
    std::uint32_t queueThread = 0;
    if (ownsQueue && std::find(threads.begin(), threads.end(), owner->second) != threads.end()) {
      queueThread = owner->second;
    }
    // A queue socket whose thread is not this process's says nothing about it:
    // it is offered as any other process, when it is of this session.
    if (ownsQueue && queueThread == 0 && ::getsid(static_cast<pid_t>(*pid)) != ownSession) continue;
    std::optional<std::string> name = readName(dir.get());
    if (threads.empty() || !name) continue;  // gone while it was read
    offered.push_back({*pid, status->parentProcessId, std::move(*name), std::move(threads), queueThread});
  }
  return offered;
}

}  // namespace tavelo::platform
