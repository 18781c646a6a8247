#include "tools/errserver/error_server.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "lib/buffer/buffer.h"
#include "lib/buffer/global_mem.h"
#include "lib/messaging/u_msg.h"
#include "platform/named_mapping.h"
#include "tools/logread/log_reader.h"

namespace tavelo::errserver {

static_assert(buffer::laidOutSize(kMaxItems, messaging::kErrItemSize) <= buffer::kMaxSharedTotal &&
                  buffer::laidOutSize(kMaxItems + 1, messaging::kErrItemSize) > buffer::kMaxSharedTotal,
              "kMaxItems is the largest count a shared buffer of records takes");
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free, "Sent is read in memory shared with emitters");

namespace {

// The name the kernel keeps for a running tavelo-errserver (15 characters).
constexpr std::string_view kServerCommand = "tavelo-errserve";

// Whether `pid` is a running error server: a process that ended, or whose
// number now belongs to another program, has left its buffer for good.
bool serverRunning(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  std::FILE* const file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return true;  // cannot tell: left alone
  char name[32] = {};
  const bool read = std::fgets(name, sizeof name, file) != nullptr;
  std::fclose(file);
  return !read || std::string_view(name).starts_with(kServerCommand);
}

}  // namespace

std::string componentName(pid_t pid) {
  std::random_device random;
  char part[9];
  std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
  return std::string(kComponentPrefix) + std::to_string(pid) + "-" + part;
}

pid_t componentPid(std::string_view name) noexcept {
  if (!name.starts_with(kComponentPrefix)) return 0;
  name.remove_prefix(kComponentPrefix.size());
  long pid = 0;
  std::size_t digits = 0;
  while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9') {
    pid = pid * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits < name.size() && name[digits] != '-') || pid <= 0 || pid > 0x3FFFFFFF) return 0;
  return static_cast<pid_t>(pid);
}

std::size_t ErrorServer::takeAbandonedBuffers() noexcept {
  std::size_t taken = 0;
  try {
    // Objects in /dev/shm are named without their leading "/".
    const std::optional<std::string> prefix = platform::shmObjectName(std::string(kBufferName) + "X");
    if (!prefix) return 0;
    const std::string filePrefix = prefix->substr(1, prefix->size() - 2);  // "tavelo-<uid>-U_ERROR"
    std::vector<std::string> abandoned;
    if (DIR* const listing = ::opendir("/dev/shm")) {
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(filePrefix)) continue;
        const pid_t pid = componentPid(name.substr(filePrefix.size()));
        if (pid == 0 || pid == ::getpid() || serverRunning(pid)) continue;
        abandoned.emplace_back("/" + std::string(name));
      }
      ::closedir(listing);
    }
    for (const std::string& object : abandoned) {
      const platform::MappingView view = platform::mapExistingObject(object);
      if (!view) continue;  // gone meanwhile, or not this user's private object
      buffer::TOBuffer left;
      if (left.FSubscribe(view.data, view.size)->Code == 0 && left.BuffSize >= errors::kErrorRecordSize) {
        for (std::size_t slot = 0; slot < left.BuffNumber; ++slot) {
          if (!left.takeSent(static_cast<buffer::UWord>(slot))) continue;
          const std::span<std::byte> item = left.itemAt(static_cast<buffer::UWord>(slot));
          if (item.size() < errors::kErrorRecordSize) continue;
          errors::TError rec;
          std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
          if (platform::viewDamaged(view.data)) break;  // shrunk meanwhile: zeros, not records
          record(rec);
          ++taken;
        }
      }
      platform::unmapExistingObject(view);
      ::shm_unlink(object.c_str());
    }
  } catch (...) {
    // No memory for the names: what is left stays for the next server.
  }
  return taken;
}

ErrorServer::ErrorServer(std::string logPath, std::ostream& out, std::ostream& err)
    : m_logPath(std::move(logPath)), m_out(out), m_err(err) {}

bool ErrorServer::start(std::uint16_t items, std::string_view componentName) noexcept {
  try {
    m_receiver.Name.assign(componentName);
  } catch (...) {
    return false;
  }
  // Inactive buffer record: a refused FKillItem of a stray notice reports nothing.
  m_receiver.PInitMsg(0, 0, errors::RouteFile, messaging::kRoleReceiver, items, kBufferName);
  // A name whose object someone else made first is refused by the mappings:
  // another name, with another random part, is tried instead.
  for (int attempt = 0; attempt < kNameAttempts && m_receiver._Handle == 0 && messaging::VGChannelHub &&
                        nameTaken();
       ++attempt) {
    try {
      m_receiver.Name = errserver::componentName(::getpid());
    } catch (...) {
      return false;
    }
    if (m_receiver._FCreateChannel()) m_receiver._PPostLink(m_receiver._Handle);
  }
  return m_receiver._Handle != 0;
}

bool ErrorServer::nameTaken() const noexcept {
  try {
    const std::optional<std::string> object = platform::shmObjectName(m_receiver._Name + m_receiver.Name);
    struct stat st {};
    if (!object || ::lstat(("/dev/shm" + *object).c_str(), &st) != 0) return false;
    return st.st_uid != ::geteuid() || (st.st_mode & 077) != 0;
  } catch (...) {
    return false;
  }
}

void ErrorServer::onMessage(platform::ThreadMessage& message, bool& handled) noexcept {
  if (message.message != messaging::kMsgItemNotice) return;
  handled = true;
  // Taken by compare-and-swap: a notice of a slot not sent (a stray, a
  // repeat, an item its emitter took back) changes nothing.
  if (message.lParam != messaging::kErrMsgKind || message.wParam >= m_receiver._NbItem ||
      !m_receiver._Buffer.takeSent(static_cast<std::uint16_t>(message.wParam))) {
    ++m_refused;
    return;
  }
  take(static_cast<std::uint16_t>(message.wParam), true);
}

std::size_t ErrorServer::takeSentItems() noexcept {
  std::size_t taken = 0;
  for (std::uint16_t slot = 0; slot < m_receiver._NbItem; ++slot) {
    if (!m_receiver._Buffer.takeSent(slot)) continue;
    // Not freed: an emitter whose notice failed finds its item taken and
    // counts it delivered; a freed slot could meanwhile be another's.
    take(slot, false);
    ++taken;
  }
  return taken;
}

void ErrorServer::take(std::uint16_t slot, bool free) noexcept {
  const std::span<std::byte> item = m_receiver._Buffer.itemAt(slot);
  if (item.size() < errors::kErrorRecordSize) {
    ++m_refused;
    return;
  }
  // Copied out first: once the slot is free an emitter may fill it again.
  errors::TError rec;
  std::memcpy(&rec, item.data(), errors::kErrorRecordSize);
  if (free) m_receiver._Buffer.FKillItem(slot);
  record(rec);
}

void ErrorServer::record(const errors::TError& rec) noexcept {
  ++m_received;
  const errors::AppendOutcome outcome = errors::appendRecord(m_logPath.c_str(), rec);
  try {
    if (outcome != errors::AppendOutcome::Written) {
      ++m_writeFailures;
      bool& said = outcome == errors::AppendOutcome::CannotWrite ? m_writeFailureSaid : m_createFailureSaid;
      if (!said) {
        said = true;
        if (outcome == errors::AppendOutcome::NotOwned) {
          m_err << "tavelo-errserver: " << m_logPath << " belongs to another user; nothing is written to it";
        } else {
          m_err << "tavelo-errserver: "
                << (outcome == errors::AppendOutcome::CannotCreate ? "cannot open or lock " : "cannot write to ")
                << m_logPath;
        }
        m_err << "; records are still printed" << std::endl;
      }
    }
    m_out << logread::formatRecord(rec, m_received) << '\n' << std::flush;
    if (!m_out && !m_outputFailureSaid) {
      m_outputFailureSaid = true;
      m_err << "tavelo-errserver: standard output cannot be written; records still go to " << m_logPath
            << std::endl;
    }
  } catch (...) {
    // No memory for the line: the record is in the log file all the same.
  }
}

}  // namespace tavelo::errserver
